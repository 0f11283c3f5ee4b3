#pragma once

#include <memory>

#include "dsound_audio/duplex_api.h"

namespace tarvo {

// The front of the duplex layer: owns the stream over the system's sound API, which is always
// DirectSound, and knows its devices from the start.
class DuplexAudio {
 public:
  DuplexAudio();

  DuplexApi* operator->() const { return api_.get(); }

 private:
  std::unique_ptr<DuplexApi> api_;
};

}  // namespace tarvo
