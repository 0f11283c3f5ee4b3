#include "sacd/dsd_half_band.h"

#include <emmintrin.h>

#include <algorithm>
#include <limits>

namespace tarvo {
namespace {

constexpr uint32_t kSignBit = 0x8000'0000;
constexpr int64_t kRounding = std::numeric_limits<int32_t>::max();

// (sum + 2^31 - 1) / -2^31, truncated toward zero, without a 64-bit division. The divisor is
// 1 << 31 taken as a signed 32-bit number, so the stage inverts the sign.
inline int32_t Output(uint64_t sum) {
  const int64_t x = static_cast<int64_t>(sum) + kRounding;
  const uint64_t magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  const uint64_t quotient = magnitude >> 31;
  // Taken to 32 bits as the division's result would be.
  return static_cast<int32_t>(static_cast<uint32_t>(x < 0 ? quotient : 0 - quotient));
}

inline int32_t Value(uint32_t kept) { return static_cast<int32_t>(kept ^ kSignBit); }

// Adds or takes away `tap` times the inputs from `at` on: to `sums02` for the outputs at 0 and 2,
// to `sums13` for those at 1 and 3. The products are of 32-bit unsigned numbers, exact in 64 bits.
template <bool kAdd>
inline void Accumulate(const uint32_t* at, __m128i tap, __m128i& sums02, __m128i& sums13) {
  const __m128i inputs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i p02 = _mm_mul_epu32(inputs, tap);
  const __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(inputs, 32), tap);
  if constexpr (kAdd) {
    sums02 = _mm_add_epi64(sums02, p02);
    sums13 = _mm_add_epi64(sums13, p13);
  } else {
    sums02 = _mm_sub_epi64(sums02, p02);
    sums13 = _mm_sub_epi64(sums13, p13);
  }
}

}  // namespace

DsdHalfBand::DsdHalfBand(std::span<const int32_t> taps, int channels)
    : taps_(taps), centre_(taps.size() / 2), centre_tap_(taps[taps.size() / 2]) {
  // The window's even places are the side taps, at odd distances from the centre.
  int64_t sum = centre_tap_;
  for (size_t j = 0; j <= centre_; ++j) {
    const int32_t tap = taps[2 * j];
    sum += tap;
    if (tap > 0) positive_.push_back({j, static_cast<uint32_t>(tap)});
    if (tap < 0) negative_.push_back({j, 0 - static_cast<uint32_t>(tap)});
  }
  offset_sum_ = static_cast<uint64_t>(sum) << 31;
  // Before the first input, the stage has seen zeros: centre_ at even places, centre_ - 1 at odd.
  channels_.assign(channels, Channel{.even = std::vector<uint32_t>(centre_, kSignBit),
                                     .odd = std::vector<uint32_t>(centre_ - 1, kSignBit)});
  outputs_.resize(channels);
}

size_t DsdHalfBand::Run(const std::vector<std::vector<int32_t>>& in, size_t count) {
  const size_t outputs = count / 2;
  for (size_t c = 0; c < channels_.size(); ++c) {
    Channel& channel = channels_[c];
    const int32_t* values = in[c].data();
    // Of each pair, the first meets the centre and the second the side taps.
    for (size_t k = 0; k < outputs; ++k) {
      channel.odd.push_back(static_cast<uint32_t>(values[2 * k]) ^ kSignBit);
      channel.even.push_back(static_cast<uint32_t>(values[2 * k + 1]) ^ kSignBit);
    }
    outputs_[c].resize(outputs);
    RunChannel(channel, outputs, outputs_[c].data());
    // What the next windows need.
    channel.even.erase(channel.even.begin(), channel.even.end() - static_cast<ptrdiff_t>(centre_));
    channel.odd.erase(channel.odd.begin(), channel.odd.end() - static_cast<ptrdiff_t>(centre_ - 1));
  }
  return outputs;
}

void DsdHalfBand::RunChannel(const Channel& channel, size_t outputs, int32_t* out) const {
  const uint32_t* even = channel.even.data();
  // The centre meets the odd input at (centre - 1) / 2 from the window's first.
  const uint32_t* odd = channel.odd.data() + (centre_ - 1) / 2;
  size_t n = 0;
  // Four outputs at a time.
  for (; n + 4 <= outputs; n += 4) {
    __m128i sums02 = _mm_setzero_si128(), sums13 = _mm_setzero_si128();
    for (const Tap& tap : positive_) {
      Accumulate<true>(even + n + tap.offset, _mm_set1_epi32(static_cast<int>(tap.magnitude)),
                       sums02, sums13);
    }
    for (const Tap& tap : negative_) {
      Accumulate<false>(even + n + tap.offset, _mm_set1_epi32(static_cast<int>(tap.magnitude)),
                        sums02, sums13);
    }
    const auto centre =
        static_cast<uint32_t>(centre_tap_ < 0 ? -int64_t{centre_tap_} : centre_tap_);
    if (centre_tap_ > 0) {
      Accumulate<true>(odd + n, _mm_set1_epi32(static_cast<int>(centre)), sums02, sums13);
    } else {
      Accumulate<false>(odd + n, _mm_set1_epi32(static_cast<int>(centre)), sums02, sums13);
    }
    alignas(16) uint64_t s02[2], s13[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(s02), sums02);
    _mm_store_si128(reinterpret_cast<__m128i*>(s13), sums13);
    out[n] = Output(s02[0] - offset_sum_);
    out[n + 1] = Output(s13[0] - offset_sum_);
    out[n + 2] = Output(s02[1] - offset_sum_);
    out[n + 3] = Output(s13[1] - offset_sum_);
  }
  for (; n < outputs; ++n) {
    int64_t sum = int64_t{centre_tap_} * Value(odd[n]);
    for (size_t j = 0; j <= centre_; ++j) sum += int64_t{taps_[2 * j]} * Value(even[n + j]);
    out[n] = Output(static_cast<uint64_t>(sum));
  }
}

}  // namespace tarvo
