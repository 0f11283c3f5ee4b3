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

// Sums of products for eight outputs in a row, in 64-bit lanes: 0 and 2, 1 and 3, 4 and 6, 5 and 7.
struct Sums {
  __m128i s02 = _mm_setzero_si128(), s13 = _mm_setzero_si128();
  __m128i s46 = _mm_setzero_si128(), s57 = _mm_setzero_si128();

  // Adds or takes away a tap times the inputs from `at` on. The products are of 32-bit unsigned
  // numbers, exact in 64 bits; the sums wrap around as 64-bit numbers do.
  template <bool kAdd>
  void Take(const uint32_t* at, const std::array<uint32_t, 4>& magnitude) {
    const __m128i tap = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude.data()));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
    Add<kAdd>(s02, _mm_mul_epu32(first, tap));
    Add<kAdd>(s13, _mm_mul_epu32(_mm_srli_epi64(first, 32), tap));
    Add<kAdd>(s46, _mm_mul_epu32(second, tap));
    Add<kAdd>(s57, _mm_mul_epu32(_mm_srli_epi64(second, 32), tap));
  }

  template <bool kAdd>
  static void Add(__m128i& sum, __m128i product) {
    sum = kAdd ? _mm_add_epi64(sum, product) : _mm_sub_epi64(sum, product);
  }
};

}  // namespace

DsdHalfBand::Tap DsdHalfBand::MakeTap(int32_t tap, size_t offset) {
  const uint32_t magnitude = tap < 0 ? 0 - static_cast<uint32_t>(tap) : static_cast<uint32_t>(tap);
  return {.magnitude = {magnitude, magnitude, magnitude, magnitude}, .offset = offset};
}

DsdHalfBand::DsdHalfBand(std::span<const int32_t> taps, int channels)
    : taps_(taps), centre_(taps.size() / 2), centre_tap_(taps[taps.size() / 2]) {
  // The window's even places are the side taps, at odd distances from the centre.
  int64_t sum = centre_tap_;
  for (size_t j = 0; j <= centre_; ++j) {
    const int32_t tap = taps[2 * j];
    sum += tap;
    if (tap > 0) positive_.push_back(MakeTap(tap, j));
    if (tap < 0) negative_.push_back(MakeTap(tap, j));
  }
  centre_multiplier_ = MakeTap(centre_tap_, 0);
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
  // Eight outputs at a time.
  for (; n + 8 <= outputs; n += 8) {
    Sums sums;
    for (const Tap& tap : positive_) sums.Take<true>(even + n + tap.offset, tap.magnitude);
    for (const Tap& tap : negative_) sums.Take<false>(even + n + tap.offset, tap.magnitude);
    if (centre_tap_ > 0) {
      sums.Take<true>(odd + n, centre_multiplier_.magnitude);
    } else {
      sums.Take<false>(odd + n, centre_multiplier_.magnitude);
    }
    alignas(16) uint64_t s[4][2];
    _mm_store_si128(reinterpret_cast<__m128i*>(s[0]), sums.s02);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[1]), sums.s13);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[2]), sums.s46);
    _mm_store_si128(reinterpret_cast<__m128i*>(s[3]), sums.s57);
    for (size_t i = 0; i < 8; ++i)
      out[n + i] = Output(s[i / 4 * 2 + i % 2][i % 4 / 2] - offset_sum_);
  }
  for (; n < outputs; ++n) {
    int64_t sum = int64_t{centre_tap_} * Value(odd[n]);
    for (size_t j = 0; j <= centre_; ++j) sum += int64_t{taps_[2 * j]} * Value(even[n + j]);
    out[n] = Output(static_cast<uint64_t>(sum));
  }
}

}  // namespace tarvo
