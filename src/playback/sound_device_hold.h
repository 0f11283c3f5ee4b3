#pragma once

#include <dsound.h>

#include "base/com_ptr.h"

namespace tarvo {

// Keeps the system's default DirectSound device open while players exist. Wine's DirectSound
// shares one device object between all users of a device and can free it under a thread that is
// just opening it, when another thread lets go of its last renderer at that moment: a renderer of
// one player, released as another player builds its graph. With one reference held here the
// object is never freed in between. Elsewhere the reference costs nothing.
class SoundDeviceHold {
 public:
  SoundDeviceHold();

 private:
  ComPtr<IDirectSound8> device_;
};

}  // namespace tarvo
