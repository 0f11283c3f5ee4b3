#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvo {

// Little-endian sample formats. kU8 is silent at 128, kS24 is packed in three bytes, and kF32 has a
// full scale of -1 to 1.
enum class SampleFormat { kU8, kS16, kS24, kS32, kF32 };

constexpr std::size_t BytesPerSample(SampleFormat format) {
  constexpr std::size_t kSizes[] = {1, 2, 3, 4, 4};
  return kSizes[static_cast<int>(format)];
}

// Converts `count` samples (not frames) between any two formats. The buffers need no alignment,
// and may be the same one when the samples do not grow.
//
// Widening moves the value to the top bits and narrowing truncates toward zero. Floats are scaled
// to 32 bits, clamped and rounded first; from there kU8 and kS16 take the top bits (rounding down).
void ConvertSamples(SampleFormat from, const void* source, SampleFormat to, void* destination,
                    std::size_t count);

// The packed 24-bit sample at `bytes`, sign-extended.
inline std::int32_t ReadS24(const void* bytes) {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  return static_cast<std::int8_t>(b[2]) * 0x10000 + (b[1] << 8 | b[0]);
}

inline void WriteS24(void* bytes, std::int32_t sample) {
  auto* b = static_cast<std::uint8_t*>(bytes);
  b[0] = static_cast<std::uint8_t>(sample);
  b[1] = static_cast<std::uint8_t>(sample >> 8);
  b[2] = static_cast<std::uint8_t>(sample >> 16);
}

}  // namespace tarvo
