#include "sacd/dsd_pcm_converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "sacd/dsd_filter_tables.h"
#include "sacd/dsd_silence.h"

namespace tarvo {
namespace {

constexpr int kDsdBaseRate = 2'822'400;
constexpr int kPcmBaseRate = 44'100;
constexpr float kFloatScale = 4.66e-10f;  // A little above 2^-31.

struct Chain {
  bool long_first_stage;
  int short_half_bands;
  bool long_half_band;
};

// By 4 x the DSD rate's index + the PCM rate's index.
constexpr std::array<Chain, 16> kChains = {{
    {true, 1, true},
    {false, 1, true},
    {false, 0, true},
    {false, 0, false},
    {true, 2, true},
    {true, 1, true},
    {true, 0, true},
    {true, 0, false},
    {true, 3, true},
    {true, 2, true},
    {true, 1, true},
    {true, 0, true},
    {true, 4, true},
    {true, 3, true},
    {true, 2, true},
    {true, 1, true},
}};

int RateIndex(int rate, int base) {
  for (int i = 0; i < 4; ++i) {
    if (rate == base << i) return i;
  }
  return -1;
}

using LookupTable = std::array<int32_t, 256>;

// For each group of 8 taps, the sum of the taps signed by the bits of each byte value: bit k of the
// byte goes with tap 8t + k.
template <size_t N>
std::vector<LookupTable> MakeLookupTables(const std::array<int32_t, N>& taps) {
  std::vector<LookupTable> tables(N / 8);
  for (size_t t = 0; t < tables.size(); ++t) {
    for (int j = 0; j < 256; ++j) {
      int32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += (j >> k & 1) ? taps[8 * t + k] : -taps[8 * t + k];
      tables[t][j] = sum;
    }
  }
  return tables;
}

// Built once, on first use, and only read afterwards.
const std::vector<LookupTable>& LookupTables(bool long_stage) {
  static const auto short_tables = MakeLookupTables(kDsdFirstStageShort);
  static const auto long_tables = MakeLookupTables(kDsdFirstStageLong);
  return long_stage ? long_tables : short_tables;
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

int dsdpcm_converter_i::Init(int channels, int dsd_rate, int pcm_rate) {
  LookupTables(true);
  const int dsd_index = RateIndex(dsd_rate, kDsdBaseRate);
  if (dsd_index < 0) return -1;
  const int pcm_index = RateIndex(pcm_rate, kPcmBaseRate);
  if (pcm_index < 0) return -2;
  if (channels <= 0) return -1;
  channels_ = channels;
  chain_ = 4 * dsd_index + pcm_index;
  const Chain& chain = kChains[chain_];

  long_first_stage_ = chain.long_first_stage;
  const size_t first_taps =
      long_first_stage_ ? kDsdFirstStageLong.size() : kDsdFirstStageShort.size();
  first_bytes_per_output_ = long_first_stage_ ? 2 : 1;
  first_window_ = first_taps / 8;
  // Before the first byte, the filter has seen silence.
  first_bytes_.assign(channels,
                      std::vector<uint8_t>(first_window_ - first_bytes_per_output_, kDsdSilence));
  first_outputs_.assign(channels, {});

  half_bands_.clear();
  for (int i = 0; i < chain.short_half_bands; ++i)
    half_bands_.emplace_back(kDsdHalfBandShort, channels);
  if (chain.long_half_band) half_bands_.emplace_back(kDsdHalfBandLong, channels);

  // In single precision, as the edge correction was tuned on it.
  float delay = static_cast<float>(first_taps - 1) * 0.5f * 0.125f /
                static_cast<float>(first_bytes_per_output_);
  for (const DsdHalfBand& stage : half_bands_) {
    delay = delay / 2 + static_cast<float>(stage.taps() - 1) * 0.5f / 2;
  }
  delay_ = delay;

  // Each half-band stage inverts the signal: with an odd number of them the scale turns it back,
  // so that every rate plays with the input's polarity.
  const float sign = half_bands_.size() % 2 ? -1.0f : 1.0f;
  base_scale_ = std::pow(10.0f, 0.6f) * 8'388'608.0f * sign;
  gain_ = static_cast<int32_t>(base_scale_);
  converted_ = false;
  return 0;
}

void dsdpcm_converter_i::SetGainDb(float db) {
  gain_ = static_cast<int32_t>(base_scale_ * std::pow(10.0f, db / 20));
}

namespace {

// One channel through a first stage of `Window` bytes of taps, `Step` bytes per output. `bytes`
// holds the window's earlier bytes, then the new ones: the window of output n starts at byte
// n x Step. Oldest first: the newest byte meets table 0, whose first tap meets the newest bit.
template <size_t Window, size_t Step>
void FirstStageChannel(const LookupTable* tables, const uint8_t* bytes, size_t outputs,
                       int32_t* out) {
  for (size_t n = 0; n < outputs; ++n, bytes += Step) {
    // Two sums, which the processor adds up side by side; all the sums are far from overflowing.
    uint32_t even = 0, odd = 0;
#pragma GCC unroll 10
    for (size_t k = 0; k < Window; k += 2) {
      even += static_cast<uint32_t>(tables[Window - 1 - k][bytes[k]]);
      odd += static_cast<uint32_t>(tables[Window - 2 - k][bytes[k + 1]]);
    }
    out[n] = static_cast<int32_t>(even + odd);
  }
}

}  // namespace

size_t dsdpcm_converter_i::RunFirstStage(const uint8_t* dsd, size_t bytes) {
  const size_t channels = channels_;
  const size_t step = first_bytes_per_output_;
  const size_t outputs = bytes / channels / step;
  const size_t earlier = first_window_ - step;
  const LookupTable* tables = LookupTables(long_first_stage_).data();
  for (size_t c = 0; c < channels; ++c) {
    std::vector<uint8_t>& buffer = first_bytes_[c];
    buffer.resize(earlier + outputs * step);
    uint8_t* to = buffer.data() + earlier;
    for (size_t i = 0; i < outputs * step; ++i) to[i] = dsd[i * channels + c];
    std::vector<int32_t>& out = first_outputs_[c];
    out.resize(outputs);
    if (long_first_stage_) {
      FirstStageChannel<20, 2>(tables, buffer.data(), outputs, out.data());
    } else {
      FirstStageChannel<10, 1>(tables, buffer.data(), outputs, out.data());
    }
    // What the next call's first windows need.
    std::copy(buffer.end() - static_cast<ptrdiff_t>(earlier), buffer.end(), buffer.begin());
    buffer.resize(earlier);
  }
  return outputs;
}

size_t dsdpcm_converter_i::Convert(const uint8_t* dsd, size_t bytes) {
  if (chain_ < 0) return 0;
  size_t count = RunFirstStage(dsd, bytes);
  const std::vector<std::vector<int32_t>>* in = &first_outputs_;
  for (DsdHalfBand& stage : half_bands_) {
    count = stage.Run(*in, count);
    in = &stage.outputs();
  }
  converted_ = true;
  return count;
}

namespace {

// value x gain x 2^-22, truncated toward zero and clamped to 32 bits.
inline int32_t Scale(int32_t value, int32_t gain) {
  const int64_t product = int64_t{value} * gain;
  // Toward zero: a negative product is first moved up by all but one of the divisor.
  const int64_t quotient = (product + (product < 0 ? (int64_t{1} << 22) - 1 : 0)) >> 22;
  return Clamp32(quotient);
}

}  // namespace

size_t dsdpcm_converter_i::ConvertToFloat(const uint8_t* dsd, float* out, size_t bytes) {
  const size_t count = Convert(dsd, bytes);
  const size_t channels = channels_;
  for (size_t c = 0; c < channels; ++c) {
    const int32_t* values = Final()[c].data();
    for (size_t n = 0; n < count; ++n)
      out[n * channels + c] = static_cast<float>(Scale(values[n], gain_)) * kFloatScale;
  }
  return count * channels;
}

size_t dsdpcm_converter_i::ConvertToInt(const uint8_t* dsd, int32_t* out, size_t bytes) {
  const size_t count = Convert(dsd, bytes);
  const size_t channels = channels_;
  for (size_t c = 0; c < channels; ++c) {
    const int32_t* values = Final()[c].data();
    for (size_t n = 0; n < count; ++n) out[n * channels + c] = Scale(values[n], gain_);
  }
  return count * channels;
}

int CreateDsdPcmConverter(DsdPcmConverterHolder& holder, int channels, int dsd_rate, int pcm_rate) {
  holder.converter = std::make_unique<dsdpcm_converter_i>();
  holder.edge_correction = false;
  dsdpcm_converter_i reference;
  if (reference.Init(1, dsd_rate, pcm_rate) == 0) {
    const size_t frame_bytes = static_cast<size_t>(dsd_rate) / 600;
    const size_t frame_values = static_cast<size_t>(pcm_rate) / 75;
    holder.response_a.assign(frame_values, 0);
    holder.response_b.assign(frame_values, 0);
    std::vector<uint8_t> input(frame_bytes, 0xFF);
    reference.ConvertToFloat(input.data(), holder.response_a.data(), input.size());
    std::ranges::fill(input, kDsdSilence);
    reference.ConvertToFloat(input.data(), holder.response_b.data(), input.size());
    holder.edge_correction = true;
  }
  return holder.converter->Init(channels, dsd_rate, pcm_rate);
}

float FitEdgeGain(const DsdPcmConverterHolder& holder, const float* values, float delay,
                  int channel, int edge) {
  const int channels = holder.converter ? holder.converter->channels() : 1;
  const int ceil_delay = static_cast<int>(std::ceil(delay));
  const int floor_delay = static_cast<int>(std::floor(delay));
  const int guard = std::max(1, static_cast<int>(std::ceil(delay * 0.1f)));
  const std::vector<float>& reference = edge == 1 ? holder.response_b : holder.response_a;
  const auto v = [&](int j) { return values[static_cast<size_t>(j) * channels + channel]; };
  const int size = static_cast<int>(reference.size());

  int first = 0, last = 0;  // The fitted range, [first, last).
  if (edge == 1) {
    first = guard + ceil_delay;
    last = 2 * ceil_delay;
  } else {
    first = 0;
    last = floor_delay - guard;
    if (last < 1) return 0;
  }
  if (first >= last || last > size) return 0;
  float t = 0, s = 0;
  for (int j = first; j < last; ++j) {
    t += v(j) * v(j);
    s += reference[j] * reference[j];
  }
  if (!(s > 0)) return 0;
  const float g = std::sqrt(t / s);

  const int sign_first = edge == 1 ? ceil_delay : 0;
  const int sign_last = std::min(edge == 1 ? 2 * ceil_delay : floor_delay, size);
  float minus = 0, plus = 0;
  for (int j = sign_first; j < sign_last; ++j) {
    minus += (v(j) - g * reference[j]) * (v(j) - g * reference[j]);
    plus += (v(j) + g * reference[j]) * (v(j) + g * reference[j]);
  }
  return minus > plus ? -g : g;
}

void CorrectConverterEdge(DsdPcmConverterHolder& holder, float* values, size_t count, int edge) {
  if (!holder.converter || !holder.edge_correction) return;
  const float delay = holder.converter->GetDelay();
  const size_t length = static_cast<size_t>(std::ceil(delay));
  if (count < 2 * length || holder.response_a.size() < 2 * length) return;
  const int channels = holder.converter->channels();
  for (int i = 0; i < channels; ++i) {
    const float g = FitEdgeGain(holder, values, delay, i, edge);
    float* v = values + i;
    if (edge == 1) {
      for (size_t j = 0; j < length; ++j)
        v[j * channels] -= g * (holder.response_b[j] - holder.response_b[0]);
    } else {
      for (size_t j = length; j < 2 * length; ++j)
        v[j * channels] -= g * (holder.response_a[j] - holder.response_a[2 * length - 1]);
    }
  }
}

}  // namespace tarvo
