#include "playback/sound_device_hold.h"

namespace tarvo {

// Without a device there is nothing to keep.
SoundDeviceHold::SoundDeviceHold() { DirectSoundCreate8(nullptr, &device_, nullptr); }

}  // namespace tarvo
