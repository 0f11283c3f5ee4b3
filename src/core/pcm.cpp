#include "core/pcm.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tarvo {
namespace {

using enum SampleFormat;

constexpr double kFullScale = 2147483648.0;

template <class T>
T Load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
void Store(std::byte* bytes, T value) {
  std::memcpy(bytes, &value, sizeof(T));
}

std::int32_t FloatToS32(float sample) {
  const double scaled = sample * kFullScale;
  if (std::isnan(scaled)) return 0;
  if (scaled >= kFullScale - 1) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -kFullScale) return std::numeric_limits<std::int32_t>::min();
  return _mm_cvtsd_si32(_mm_set_sd(scaled));  // Rounds to nearest; lrint would be a library call.
}

// Every conversion goes through 32-bit integers.
template <SampleFormat kFrom>
std::int32_t LoadAsS32(const std::byte* bytes) {
  if constexpr (kFrom == kU8) return (Load<std::uint8_t>(bytes) - 128) * 0x1000000;
  if constexpr (kFrom == kS16) return Load<std::int16_t>(bytes) * 0x10000;
  if constexpr (kFrom == kS24) return ReadS24(bytes) * 0x100;
  if constexpr (kFrom == kS32) return Load<std::int32_t>(bytes);
  if constexpr (kFrom == kF32) return FloatToS32(Load<float>(bytes));
}

template <SampleFormat kFrom, SampleFormat kTo>
void StoreFromS32(std::byte* bytes, std::int32_t sample) {
  if constexpr (kTo == kU8) Store(bytes, static_cast<std::uint8_t>((sample >> 24) + 128));
  if constexpr (kTo == kS16) {
    Store(bytes, static_cast<std::int16_t>(kFrom == kF32 ? sample >> 16 : sample / 0x10000));
  }
  if constexpr (kTo == kS24) WriteS24(bytes, sample / 0x100);
  if constexpr (kTo == kS32) Store(bytes, sample);
  if constexpr (kTo == kF32) Store(bytes, static_cast<float>(sample / kFullScale));
}

// Calls `function` with the format as a compile-time constant.
template <class Function>
void WithFormat(SampleFormat format, Function function) {
  switch (format) {
    case kU8:
      return function(std::integral_constant<SampleFormat, kU8>());
    case kS16:
      return function(std::integral_constant<SampleFormat, kS16>());
    case kS24:
      return function(std::integral_constant<SampleFormat, kS24>());
    case kS32:
      return function(std::integral_constant<SampleFormat, kS32>());
    case kF32:
      return function(std::integral_constant<SampleFormat, kF32>());
  }
}

template <SampleFormat kFrom, SampleFormat kTo>
void Convert(const std::byte* in, std::byte* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    StoreFromS32<kFrom, kTo>(out + i * BytesPerSample(kTo),
                             LoadAsS32<kFrom>(in + i * BytesPerSample(kFrom)));
  }
}

}  // namespace

void ConvertSamples(SampleFormat from, const void* source, SampleFormat to, void* destination,
                    std::size_t count) {
  if (count == 0) return;
  if (from == to) {
    std::memmove(destination, source, count * BytesPerSample(from));
    return;
  }
  WithFormat(from, [&](auto in) {
    WithFormat(to, [&](auto out) {
      Convert<decltype(in)::value, decltype(out)::value>(
          static_cast<const std::byte*>(source), static_cast<std::byte*>(destination), count);
    });
  });
}

}  // namespace tarvo
