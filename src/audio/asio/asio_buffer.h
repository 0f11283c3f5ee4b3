#pragma once

#include <boost/circular_buffer.hpp>
#include <cstddef>
#include <span>
#include <vector>

#include "base/lock.h"

namespace tarvo {

// The queue between the streaming thread, which writes interleaved samples, and the driver's
// thread, which reads each channel into a buffer of its own.
class ASIOBuffer {
 public:
  ASIOBuffer(int channels, size_t sample_bytes, size_t capacity_frames);

  // Takes as many whole frames as there is room for, and returns the rest.
  std::span<const std::byte> Write(std::span<const std::byte> interleaved);
  // Fills each channel's buffer with `frames` samples, silence where the queue runs out.
  void Read(std::span<void* const> channels, size_t frames);
  void Reset();
  bool IsEmpty() const;

 private:
  using RingBuffer = boost::circular_buffer<std::byte>;

  const size_t sample_bytes_;
  mutable base::Lock lock_;
  std::vector<RingBuffer> rings_;  // One per channel, all equally full.
};

}  // namespace tarvo
