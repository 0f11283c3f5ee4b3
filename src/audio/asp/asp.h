#pragma once

#include <cstddef>
#include <span>

#include "audio/pcm_format.h"

namespace tarvo {

// An audio signal processor. Process and Reset are never called at the same time.
class ASP {
 public:
  // The order in which processors see the sound, lowest first.
  enum class Priority { kRecorder = 3, kEqualizer = 4, kSpectrum = 7, kAmplifier = 9 };

  virtual ~ASP() = default;

  // Works in place on whole frames. False when the processor passed the block by.
  virtual bool Process(std::span<std::byte> block, const PcmFormat& format) = 0;
  // Forgets the sound so far.
  virtual void Reset() {}
  virtual Priority GetPriority() const = 0;
};

}  // namespace tarvo
