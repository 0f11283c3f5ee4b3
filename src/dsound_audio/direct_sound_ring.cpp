/*
 * Holds the sizes, format and timing arithmetic shared by the playing and capturing rings. A
 * derived constructor calls UseDeviceFormat before it creates its buffer, because that call fixes
 * the block size and the ring size to ask for.
 */
#include "dsound_audio/direct_sound_ring.h"

namespace tarvo {

DirectSoundRing::DirectSoundRing(const RingRequest& request)
    : request_(request),
      user_block_(request.user_layout.bytes_per_frame() * request.block_frames) {}

// The ring doubles until it holds two leads: with 3 buffers of 8192 bytes the lead is 24576, so
// 32768 grows to 65536.
WAVEFORMATEX DirectSoundRing::UseDeviceFormat(bool eight_bit) {
  device_layout_ = {.format = eight_bit ? DuplexFormat::kInt8 : DuplexFormat::kInt16,
                    .channels = request_.device_channels(),
                    .first_channel = request_.first_channel};
  device_block_.resize(device_layout_.bytes_per_frame() * request_.block_frames);
  while (size_ < 2 * lead_bytes()) size_ *= 2;
  return {.wFormatTag = WAVE_FORMAT_PCM,
          .nChannels = static_cast<WORD>(device_layout_.channels),
          .nSamplesPerSec = request_.sample_rate,
          .nAvgBytesPerSec = request_.sample_rate * device_layout_.bytes_per_frame(),
          .nBlockAlign = static_cast<WORD>(device_layout_.bytes_per_frame()),
          .wBitsPerSample = static_cast<WORD>(eight_bit ? 8 : 16)};
}

base::Milliseconds DirectSoundRing::TimeFor(long bytes) const {
  const long long bytes_per_second = request_.sample_rate * device_layout_.bytes_per_frame();
  // The division gives 0 for a few bytes, and waiting that long would turn the callers' polling
  // into a busy loop.
  return base::Milliseconds(std::max(1LL, bytes * 1000LL / bytes_per_second));
}

void DirectSoundRing::FlipSignOfEightBitBlock() {
  if (device_layout_.format != DuplexFormat::kInt8) return;
  // Flipping the top bit is its own inverse, so one function serves both directions: 0 becomes
  // 0x80 and back.
  for (std::byte& sample : device_block_) sample ^= std::byte{0x80};
}

}  // namespace tarvo
