/*
 * Splits interleaved sound into one byte ring per channel and hands it out channel by channel.
 * Writing and reading share the rings under one lock. Each call moves equally many bytes through
 * every ring, so the first ring's fill speaks for all.
 */
#include "audio/asio/asio_buffer.h"

#include <algorithm>

namespace tarvo {

ASIOBuffer::ASIOBuffer(int channels, size_t sample_bytes, size_t capacity_frames)
    : sample_bytes_(sample_bytes), rings_(channels, RingBuffer(capacity_frames * sample_bytes)) {}

std::span<const std::byte> ASIOBuffer::Write(std::span<const std::byte> interleaved) {
  base::AutoLock hold(lock_);
  // Capacity is a whole number of samples, so a ring that is not full takes one more. The
  // unwritten rest goes back to the caller.
  while (!rings_.front().full() && interleaved.size() >= sample_bytes_ * rings_.size()) {
    for (RingBuffer& ring : rings_) {
      for (std::byte byte : interleaved.first(sample_bytes_)) ring.push_back(byte);
      interleaved = interleaved.subspan(sample_bytes_);
    }
  }
  return interleaved;
}

void ASIOBuffer::Read(std::span<void* const> channels, size_t frames) {
  base::AutoLock hold(lock_);
  const size_t wanted = frames * sample_bytes_;
  const size_t available = std::min(wanted, rings_.front().size());
  for (size_t channel = 0; channel < rings_.size(); ++channel) {
    auto* const out = static_cast<std::byte*>(channels[channel]);
    std::copy_n(rings_[channel].begin(), available, out);
    // Zeros fill what the ring lacks.
    std::fill(out + available, out + wanted, std::byte{0});
    rings_[channel].erase_begin(available);
  }
}

void ASIOBuffer::Reset() {
  base::AutoLock hold(lock_);
  for (RingBuffer& ring : rings_) ring.clear();
}

bool ASIOBuffer::IsEmpty() const {
  base::AutoLock hold(lock_);
  return rings_.front().empty();
}

}  // namespace tarvo
