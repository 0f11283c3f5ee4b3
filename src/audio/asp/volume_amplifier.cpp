/*
 * Applies a volume level to PCM in place. Process turns the level into a gain and scales each
 * whole sample, whatever its channel. It returns false when it leaves the block untouched, as at
 * unity.
 */
#include "audio/asp/volume_amplifier.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/volume.h"

namespace tarvo {
namespace {

// Above unity the curve is mirrored: level 200 undoes level 50.
double LevelToGain(int level) {
  return level < VolumeAmplifier::kUnityLevel ? PercentToGain(level)
                                              : 1 / PercentToGain(100 * 100.0 / level);
}

// Truncates toward zero and saturates.
void ScalePcmByGain(std::span<std::byte> block, double gain, int sample_bytes) {
  // For 16-bit samples 16 bits are unused, and the limits are -32768 and 32767.
  const int unused_bits = 32 - 8 * sample_bytes;
  const double lowest = INT32_MIN >> unused_bits;
  const double highest = INT32_MAX >> unused_bits;
  const int32_t sign_flip = sample_bytes == 1 ? 0x80 : 0;  // 8-bit samples are unsigned.
  for (size_t at = 0; at + sample_bytes <= block.size(); at += sample_bytes) {
    int32_t sample = 0;
    std::memcpy(&sample, &block[at], sample_bytes);
    // Shifting up and back extends the sign: 0x8000 becomes -32768.
    sample = (sample ^ sign_flip) << unused_bits >> unused_bits;
    // Clamping comes before the cast, since converting an out-of-range double is undefined.
    sample = static_cast<int32_t>(std::clamp(sample * gain, lowest, highest)) ^ sign_flip;
    std::memcpy(&block[at], &sample, sample_bytes);
  }
}

}  // namespace

bool VolumeAmplifier::Process(std::span<std::byte> block, const PcmFormat& format) {
  // Read once, so that a concurrent SetLevel cannot come between the test and the gain.
  const int level = level_;
  if (level == kUnityLevel || !format.has_supported_width()) return false;
  ScalePcmByGain(block, LevelToGain(level), format.sample_bytes());
  return true;
}

}  // namespace tarvo
