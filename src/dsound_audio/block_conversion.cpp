/*
 * Converts blocks of samples between formats and channel layouts, one sample at a time, with a
 * double as the go-between. ConvertBlock locates each sample through SampleOffset, loads it in its
 * own type, rescales it by the bit widths of both formats and stores it in the other type.
 */
#include "dsound_audio/block_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarvo {
namespace {

using enum DuplexFormat;

// Calls `function` with a value of the type that holds one sample.
template <class Function>
void WithSampleType(DuplexFormat format, Function function) {
  switch (format) {
    case kInt8:
      return function(std::int8_t{});
    case kInt16:
      return function(std::int16_t{});
    case kInt24:
    case kInt32:
      return function(std::int32_t{});
    case kFloat32:
      return function(float{});
    case kFloat64:
      return function(double{});
  }
}

// 0 for floating point.
int IntegerBits(DuplexFormat format) {
  // A 24-bit sample sits in the low bits of an int32_t, so its size does not give its width.
  if (format == kFloat32 || format == kFloat64) return 0;
  return format == kInt24 ? 24 : 8 * static_cast<int>(BytesPerSample(format));
}

// Maps the lowest and the highest integer exactly onto -1 and 1.
double HalfRange(int bits) { return std::ldexp(1, bits - 1) - 0.5; }

// Between integers the value shifts by the difference in width, rounding down: 300 in 16 bits
// becomes 1 in 8. The half makes both ends symmetric: from 8 bits, 127 gives 127.5 / 127.5 = 1 and
// -128 gives -1.
double ConvertSample(double sample, int from_bits, int to_bits) {
  if (from_bits && to_bits) return std::floor(std::ldexp(sample, to_bits - from_bits));
  if (from_bits) return (sample + 0.5) / HalfRange(from_bits);
  if (!to_bits) return sample;
  // The clamp keeps the caller's cast to an integer in range. NaN would pass through it, hence the
  // test.
  return std::isnan(sample) ? 0 : std::clamp(sample, -1.0, 1.0) * HalfRange(to_bits) - 0.5;
}

std::size_t SampleOffset(const BlockLayout& layout, std::size_t frames, std::size_t frame,
                         unsigned channel) {
  channel += layout.first_channel;
  // Frame 2 of channel 1 in a block of 4 stereo frames is sample 5 when interleaved, 6 when not.
  const std::size_t index =
      layout.interleaved ? frame * layout.channels + channel : channel * frames + frame;
  return index * BytesPerSample(layout.format);
}

}  // namespace

unsigned BytesPerSample(DuplexFormat format) {
  unsigned size = 0;
  // An undefined format matches no case, so the size stays 0.
  WithSampleType(format, [&size](auto sample) { size = sizeof(sample); });
  return size;
}

void ConvertBlock(const BlockLayout& from, std::span<const std::byte> source, const BlockLayout& to,
                  std::span<std::byte> destination) {
  if (from == to) {
    std::ranges::copy(source, destination.begin());
    return;
  }
  // Destination channels before the first one in use are not written below and stay silent.
  std::ranges::fill(destination, std::byte{0});
  const std::size_t frames = source.size() / from.bytes_per_frame();
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (unsigned channel = 0; channel < from.channels - from.first_channel; ++channel) {
      double value = 0;
      WithSampleType(from.format, [&](auto sample) {
        std::memcpy(&sample, &source[SampleOffset(from, frames, frame, channel)], sizeof(sample));
        value = ConvertSample(sample, IntegerBits(from.format), IntegerBits(to.format));
      });
      WithSampleType(to.format, [&](auto sample) {
        sample = static_cast<decltype(sample)>(value);
        std::memcpy(&destination[SampleOffset(to, frames, frame, channel)], &sample,
                    sizeof(sample));
      });
    }
  }
}

}  // namespace tarvo
