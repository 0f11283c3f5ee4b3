/*
 * Compresses 1/75-second frames of one-bit sound into DST frames, keeping nothing from one frame
 * to the next. EncodeDstFrame derives linear prediction filters from the frame, predicts each bit
 * from the ones before it and turns the counts of wrong guesses into probability tables. It writes
 * header, filters and tables through BitWriter, then the arithmetic code of whether each guess was
 * right. A decoder has to repeat the same predictions, so history, table lookup and bit order must
 * match what the header announces. A frame that coding doesn't shrink goes out plain.
 */
#include "support/dsd/dst_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace tarvo::test {
namespace {

constexpr int kCoefficientPredictors[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-9, -5, 6}};
constexpr int kTablePredictors[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-24, 24, -8}};
constexpr int kMaxTable = 64;

// The smallest width that holds every value from 0 to `x`: 0 bits for 0, 1 for 1, 2 for 3, 3 for
// 4.
int BitsFor(int x) {
  int bits = 0;
  while (x >= (1 << bits)) ++bits;
  return bits;
}

// Guesses values[n] from the `order` values before it, so `n` must be at least `order`. Taps are
// in eighths with the sign turned round: {-8} after a value of 10 gives x = -80 and returns (80 +
// 3) / 8 = 10. Halves round down, 0.5 to 0 and -0.5 to -1; a decoder must round alike.
int Predicted(const int (&predictor)[3], int order, const std::vector<int>& values, int n) {
  int x = 0;
  for (int tap = 0; tap < order; ++tap) x += predictor[tap] * values[n - tap - 1];
  return x >= 0 ? -((x + 4) / 8) : (-x + 3) / 8;
}

// Keeps one bit per element, so that pieces of any bit length can be joined without shifting.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) bits_.push_back((value >> bit) & 1);
  }
  // Two's complement cut to `bits`, which must be under 32: -1 in 9 bits is 0x1FF.
  void PutSigned(int value, int bits) {
    Put(static_cast<uint32_t>(value) & ((1u << bits) - 1), bits);
  }
  // The high part of the magnitude as a run of zeros ended by a 1, then its low `m` bits, then a
  // sign. -5 with m = 1 gives 0 0 1, 1, 1. Zero has no sign bit.
  void Rice(int value, int m) {
    const int magnitude = std::abs(value);
    for (int i = 0; i < (magnitude >> m); ++i) bits_.push_back(0);
    bits_.push_back(1);
    Put(magnitude & ((1 << m) - 1), m);
    if (value != 0) bits_.push_back(value < 0);
  }
  void Append(const std::vector<uint8_t>& bits) {
    bits_.insert(bits_.end(), bits.begin(), bits.end());
  }
  size_t size() const { return bits_.size(); }
  // The first bit becomes the top bit of the first byte; zeros fill up the last byte.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      bytes[i / 8] |= static_cast<uint8_t>(bits_[i] << (7 - i % 8));
    return bytes;
  }

 private:
  std::vector<uint8_t> bits_;
};

// The inverse of the decoder's 12-bit arithmetic decoder. The code starts with a bit that stays 0.
class ArithmeticEncoder {
 public:
  ArithmeticEncoder() : bits_{0} {}

  // `probability` is that of a 0 bit, in 1/256, from 1 to 128. A 1 keeps the lower part of the
  // range and a 0 takes the upper `q`. From range 4095 with probability 128, q = 128 * (15 + 1) =
  // 2048 and a 1 leaves 2047, which is then doubled to 4094.
  void Encode(int bit, int probability) {
    const uint32_t q = static_cast<uint32_t>(probability) * ((range_ >> 8) | ((range_ >> 7) & 1));
    const uint32_t rest = range_ - q;
    if (bit) {
      range_ = rest;
    } else {
      low_ += rest;
      range_ = q;
      // A carry out of the 12 bits goes into the bits already written: trailing ones turn to 0 and
      // the 0 before them to 1. The leading 0 guarantees that the search ends.
      if (low_ >= 4096) {
        low_ -= 4096;
        size_t i = bits_.size() - 1;
        while (bits_[i] == 1) bits_[i--] = 0;
        bits_[i] = 1;
      }
    }
    // Brings the range back to at least 2048, so that `q` keeps its precision, and moves one top
    // bit of `low_` out per doubling.
    while (range_ < 2048) {
      range_ <<= 1;
      low_ <<= 1;
      bits_.push_back((low_ >> 12) & 1);
      low_ &= 4095;
    }
  }
  // Writes out the rest of `low_`, the lowest value in the final range. It appends to the code, so
  // call it once, after the last Encode.
  std::vector<uint8_t> Finish() {
    for (int i = 11; i >= 0; --i) bits_.push_back((low_ >> i) & 1);
    return bits_;
  }

 private:
  uint32_t range_ = 4095;
  uint32_t low_ = 0;
  std::vector<uint8_t> bits_;
};

// +1 or -1 of bit `j` of channel `c`.
int Sample(const uint8_t* frame, int channels, int c, int j) {
  return (frame[(j / 8) * channels + c] >> (7 - j % 8)) & 1 ? 1 : -1;
}

// Least squares on the +-1 signal over [from, to) of the channels, scaled to 9-bit coefficients.
std::vector<int> DesignFilter(const uint8_t* frame, int channels, int from, int to, int order) {
  // Autocorrelation by lag. A lag may reach back before `from`, as the prediction itself does at
  // the start of a later segment.
  std::vector<double> r(order + 1, 0);
  for (int c = 0; c < channels; ++c) {
    for (int j = from; j < to; ++j) {
      for (int k = 0; k <= order && j - k >= 0; ++k)
        r[k] += Sample(frame, channels, c, j) * Sample(frame, channels, c, j - k);
    }
  }
  // Levinson-Durbin for the predictor of x[n] from x[n-1..n-order].
  std::vector<double> a(order + 1, 0), previous;
  // The slight increase keeps the divisor above zero for a signal that is perfectly predictable,
  // such as a repeating pattern.
  double error = r[0] * 1.0001 + 1e-9;
  for (int i = 1; i <= order; ++i) {
    double k = r[i];
    for (int j = 1; j < i; ++j) k -= a[j] * r[i - j];
    k /= error;
    previous = a;
    a[i] = k;
    for (int j = 1; j < i; ++j) a[j] = previous[j] - k * previous[i - j];
    error *= 1 - k * k;
  }
  // Only the sign and relative size of a prediction count, so the largest coefficient is scaled to
  // 250 in magnitude: 0.5 and -0.25 become 250 and -125. The floor avoids dividing by zero when
  // all are 0.
  double largest = 1e-9;
  for (int i = 1; i <= order; ++i) largest = std::max(largest, std::abs(a[i]));
  std::vector<int> c(order);
  for (int i = 0; i < order; ++i)
    c[i] = std::clamp(static_cast<int>(std::lround(a[i + 1] * 250 / largest)), -256, 255);
  return c;
}

// Writes a list of coefficients or table entries, raw or as Rice-coded differences from a
// prediction. `offset` applies to unsigned values: table entries of 1 to 128 are stored as 0 to
// 127 in 7 bits. An `only_method` of 0 or more fixes the predictor, but the Rice parameter is
// still searched for.
void WriteCoded(BitWriter& out, const std::vector<int>& values, int raw_bits, bool coded,
                const int (&predictors)[3][3], int offset, bool is_signed, int only_method) {
  const auto raw = [&](int v) {
    is_signed ? out.PutSigned(v, raw_bits) : out.Put(v - offset, raw_bits);
  };
  const int n = static_cast<int>(values.size());
  if (!coded) {
    out.Put(0, 1);
    for (const int v : values) raw(v);
    return;
  }
  // The method and Rice parameter that take the fewest bits.
  int best_method = 0, best_m = 0;
  size_t best = SIZE_MAX;
  for (int method = 0; method < 3; ++method) {
    if (only_method >= 0 && method != only_method) continue;
    for (int m = 0; m < 8; ++m) {
      size_t bits = 0;
      for (int i = method + 1; i < n; ++i) {
        const int r = values[i] - Predicted(predictors[method], method + 1, values, i);
        // The length Rice will write: zeros, the closing 1, `m` low bits and a sign unless zero.
        bits += (std::abs(r) >> m) + 1 + m + (r != 0);
      }
      if (bits < best) best = bits, best_method = method, best_m = m;
    }
  }
  out.Put(1, 1);
  out.Put(best_method, 2);
  // The predictor needs this many values to start from. A shorter list is written raw in full, and
  // no differences follow.
  for (int i = 0; i < std::min(best_method + 1, n); ++i) raw(values[i]);
  out.Put(best_m, 3);
  for (int i = best_method + 1; i < n; ++i)
    out.Rice(values[i] - Predicted(predictors[best_method], best_method + 1, values, i), best_m);
}

// Gives the length of each segment but the last, which takes the rest. With 4704 bytes per
// channel, 3 segments and 1024 `min_bits`, the length is 196 units of 8 bytes; the first is
// written in 10 bits and the second in 9, because the width shrinks with what is left.
void WriteSegmentation(BitWriter& out, int segments, int bytes_per_channel, int min_bits) {
  out.Put(1, 1);  // The same for all channels.
  const int resolution = 8;
  const int length = bytes_per_channel / segments / resolution;  // In resolution units.
  int left = bytes_per_channel - min_bits / 8;
  for (int s = 0; s + 1 < segments; ++s) {
    out.Put(0, 1);
    if (s == 0) out.Put(resolution, BitsFor(bytes_per_channel - min_bits / 8));
    out.Put(length, BitsFor(left / resolution));
    left -= length * resolution;
  }
  out.Put(1, 1);
}

}  // namespace

std::vector<uint8_t> EncodeDstFrame(const uint8_t* frame, int channels, int rate,
                                    const DstOptions& options) {
  const int bytes_per_channel = rate / 8 / 75;
  const int bits = bytes_per_channel * 8;
  const size_t plain_size = static_cast<size_t>(bytes_per_channel) * channels;
  // The zero byte in front makes the first bit 0, where a coded frame has a 1.
  const auto plain = [&] {
    std::vector<uint8_t> out(plain_size + 1, 0);
    std::copy_n(frame, plain_size, out.begin() + 1);
    return out;
  };
  if (options.plain) return plain();

  const int segments = std::clamp(options.segments, 1, 4);
  // Rounded down to whole units of 8 bytes, to agree with the lengths from WriteSegmentation. Bits
  // left over belong to the last segment.
  const int segment_bits = bytes_per_channel / segments / 8 * 8 * 8;
  const auto segment_of = [&](int j) { return std::min(j / segment_bits, segments - 1); };
  // Filters: one per segment when segments are the same for all channels, else one per channel.
  const bool per_channel = segments == 1;
  const int filter_count = per_channel ? channels : segments;
  std::vector<std::vector<int>> filters;
  for (int f = 0; f < filter_count; ++f) {
    if (per_channel) {
      filters.push_back(DesignFilter(frame + f, channels, 0, bits, options.order));
    } else {
      const int from = f * segment_bits, to = f + 1 == segments ? bits : (f + 1) * segment_bits;
      filters.push_back(DesignFilter(frame, channels, from, to, options.order));
    }
  }
  const auto filter_for = [&](int c, int j) { return per_channel ? c : segment_of(j); };
  // Tables go with the filters, or one per channel over the whole frame.
  const int table_count = options.own_table_segments ? channels : filter_count;
  const auto table_for = [&](int c, int j) {
    return options.own_table_segments ? c : filter_for(c, j);
  };

  // Predict every bit, and count the wrong guesses by the size of the prediction.
  std::vector<int> predictions(static_cast<size_t>(bits) * channels);
  std::vector<std::array<int, kMaxTable>> wrong(table_count), seen(table_count);
  for (int c = 0; c < channels; ++c) {
    for (int j = 0; j < bits; ++j) {
      const std::vector<int>& f = filters[filter_for(c, j)];
      int sum = 0;
      for (size_t k = 0; k < f.size(); ++k) {
        const int back = j - 1 - static_cast<int>(k);
        // Before the frame, the history is 0xAA bytes: 1 in the odd places counted back.
        const int value =
            back >= 0 ? Sample(frame, channels, c, back) : ((-back - 1) % 2 == 0 ? -1 : 1);
        sum += f[k] * value;
      }
      // Up to 128 taps of at most 250 add up to 32,000, so the sum fits 16 bits.
      const int prediction = static_cast<int16_t>(sum);
      predictions[static_cast<size_t>(c) * bits + j] = prediction;
      // Larger predictions are surer and share a table entry by eighths: -250 goes to 31, and 504
      // and above to 63.
      const int bucket = std::min(std::abs(prediction) >> 3, kMaxTable - 1);
      const int bit = Sample(frame, channels, c, j) > 0;
      ++seen[table_for(c, j)][bucket];
      if (bit != (prediction >= 0)) ++wrong[table_for(c, j)][bucket];
    }
  }
  std::vector<std::vector<int>> tables(table_count);
  for (int t = 0; t < table_count; ++t) {
    int used = 2;  // A table of one entry means half probability throughout.
    for (int b = 0; b < kMaxTable; ++b) {
      if (seen[t][b]) used = b + 1;
    }
    for (int b = 0; b < used; ++b) {
      // Chance of a wrong guess in 1/256: 3 wrong of 99 gives 0.035, stored as 9. An entry never
      // seen gets 128, and one never wrong still gets at least 1, since a 0 would leave that
      // outcome no range.
      const double p = (wrong[t][b] + 0.5) / (seen[t][b] + 1.0);
      tables[t].push_back(std::clamp(static_cast<int>(std::lround(p * 256)), 1, 128));
    }
  }

  BitWriter out;
  out.Put(1, 1);  // Coded.
  // A 1 lets the tables share the filters' segmentation; a 0 announces one of their own. The bit
  // after the segmentations says the same of the mapping.
  out.Put(options.own_table_segments ? 0 : 1, 1);
  WriteSegmentation(out, segments, bytes_per_channel, 1024);
  if (options.own_table_segments) WriteSegmentation(out, 1, bytes_per_channel, 32);
  out.Put(options.own_table_segments ? 0 : 1, 1);
  // Filter mapping.
  if (per_channel) {
    out.Put(channels == 1 ? 1 : 0, 1);
    // The first index is 0 and isn't written. Each later one gets just the width for 0 to `c`.
    for (int c = 1; c < channels; ++c) out.Put(c, BitsFor(c));
  } else {
    out.Put(1, 1);
    for (int s = 1; s < segments; ++s) out.Put(s, BitsFor(s));
  }
  if (options.own_table_segments) {
    out.Put(channels == 1 ? 1 : 0, 1);
    for (int c = 1; c < channels; ++c) out.Put(c, BitsFor(c));
  }
  for (int c = 0; c < channels; ++c) out.Put(options.half_probability, 1);
  for (const std::vector<int>& f : filters) {
    out.Put(static_cast<uint32_t>(f.size() - 1), 7);
    WriteCoded(out, f, 9, options.coded_filters, kCoefficientPredictors, 0, true, options.method);
  }
  for (const std::vector<int>& t : tables) {
    out.Put(static_cast<uint32_t>(t.size() - 1), 6);
    if (t.size() > 1)
      WriteCoded(out, t, 7, options.coded_tables, kTablePredictors, 1, false, options.method);
  }
  if (tables.size() != static_cast<size_t>(table_count)) throw std::logic_error("tables");

  ArithmeticEncoder coder;
  // One extra bit opens the arithmetic code, its probability made from the low 7 bits of the first
  // coefficient in reverse: 250 has 1111010, reversed 0101111 = 47, so 48.
  const int c0 = filters[0][0];
  int reversed = 0;
  for (int bit = 0; bit < 7; ++bit) reversed |= ((c0 >> bit) & 1) << (6 - bit);
  coder.Encode(1, 1 + reversed);
  // The code interleaves the channels bit by bit, although the predictions are stored channel by
  // channel.
  for (int j = 0; j < bits; ++j) {
    for (int c = 0; c < channels; ++c) {
      const int prediction = predictions[static_cast<size_t>(c) * bits + j];
      const int bit = Sample(frame, channels, c, j) > 0;
      // 1 when the guess was right. A prediction of 0 counts as a guess of 1, as in the counting
      // above.
      const int residual = bit ^ (prediction < 0 ? 1 : 0);
      const std::vector<int>& table = tables[table_for(c, j)];
      // The first bits are predicted partly from the made-up history, so they can be coded at even
      // odds. Their number is the order of the filter in the channel's first segment.
      const int first_order = static_cast<int>(filters[filter_for(c, 0)].size());
      const int probability =
          options.half_probability && j < first_order
              ? 128
              : table[std::min<size_t>(std::abs(prediction) >> 3, table.size() - 1)];
      coder.Encode(residual, probability);
    }
  }
  out.Append(coder.Finish());
  std::vector<uint8_t> coded = out.Bytes();
  return coded.size() < plain_size ? coded : plain();
}

std::vector<std::vector<uint8_t>> EncodeDst(const DsdAudio& audio,
                                            const std::vector<DstOptions>& options) {
  std::vector<std::vector<uint8_t>> frames;
  const size_t frame = audio.frame_bytes();
  // Frame `n` uses entry n % size, so the options repeat in turn and must not be empty.
  for (size_t at = 0, n = 0; at + frame <= audio.bytes.size(); at += frame, ++n) {
    frames.push_back(EncodeDstFrame(audio.bytes.data() + at, audio.channels, audio.rate,
                                    options[n % options.size()]));
  }
  return frames;
}

}  // namespace tarvo::test
