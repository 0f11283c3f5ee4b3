#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

#include "audio/pcm_format.h"

namespace tarvo {

// The sound output behind an `AudioRender`. Write and Drain come from the streaming thread, the
// rest from the graph's, possibly while one of those two waits.
class IOutput {
 public:
  virtual ~IOutput() = default;

  virtual HRESULT Open(const PcmFormat& format) = 0;
  // Lets go of the device. A later Write opens it again.
  virtual void Close() = 0;
  // Sound is played between Start and Stop; Stop keeps what is queued.
  virtual void Start() = 0;
  virtual HRESULT Stop() = 0;
  // Drops what is queued.
  virtual void Flush() = 0;
  // Queues whole frames of the opened format, waiting for room.
  virtual HRESULT Write(std::span<const std::byte> pcm) = 0;
  // Waits, for a limited time, until what is queued has been played.
  virtual void Drain() = 0;
};

}  // namespace tarvo
