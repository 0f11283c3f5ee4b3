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
// 1 << 31 as a signed 32-bit number: each half-band stage divides by it, which inverts the sign.
constexpr int64_t kHalfBandDivisor = std::numeric_limits<int32_t>::min();
constexpr int64_t kHalfBandRounding = std::numeric_limits<int32_t>::max();
constexpr float kFloatScale = 4.66e-10f;  // A little above 2^-31.

struct Chain {
  bool long_first_stage;
  int short_half_bands;
  bool long_half_band;
  int sign;
};

// By 4 x the DSD rate's index + the PCM rate's index.
constexpr std::array<Chain, 16> kChains = {{
    {true, 1, true, +1},
    {false, 1, true, +1},
    {false, 0, true, -1},
    {false, 0, false, +1},
    {true, 2, true, -1},
    {true, 1, true, +1},
    {true, 0, true, -1},
    {true, 0, false, +1},
    {true, 3, true, +1},
    {true, 2, true, +1},
    {true, 1, true, +1},
    {true, 0, true, +1},
    {true, 4, true, +1},
    {true, 3, true, +1},
    {true, 2, true, +1},
    {true, 1, true, +1},
}};

int RateIndex(int rate, int base) {
  for (int i = 0; i < 4; ++i) {
    if (rate == base << i) return i;
  }
  return -1;
}

// For each group of 8 taps, the sum of the taps signed by the bits of each byte value: bit k of the
// byte goes with tap 8t + k.
template <size_t N>
std::vector<std::array<int32_t, 256>> MakeLookupTables(const std::array<int32_t, N>& taps) {
  std::vector<std::array<int32_t, 256>> tables(N / 8);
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
const std::vector<std::array<int32_t, 256>>& LookupTables(bool long_stage) {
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
  first_ring_size_ = first_taps / 8;
  first_rings_.assign(channels, std::vector<uint8_t>(2 * first_ring_size_, kDsdSilence));
  first_index_ = 0;

  half_bands_.clear();
  const auto add_stage = [&](std::span<const int32_t> taps) {
    half_bands_.push_back({.taps = taps,
                           .rings = std::vector(channels, std::vector<int32_t>(2 * taps.size())),
                           .index = 0});
  };
  for (int i = 0; i < chain.short_half_bands; ++i) add_stage(kDsdHalfBandShort);
  if (chain.long_half_band) add_stage(kDsdHalfBandLong);

  // In single precision, as the edge correction was tuned on it.
  float delay = static_cast<float>(first_taps - 1) * 0.5f * 0.125f /
                static_cast<float>(first_bytes_per_output_);
  for (const HalfBandStage& stage : half_bands_) {
    delay = delay / 2 + static_cast<float>(stage.taps.size() - 1) * 0.5f / 2;
  }
  delay_ = delay;

  base_scale_ = std::pow(10.0f, 0.6f) * 8'388'608.0f * static_cast<float>(chain.sign);
  gain_ = static_cast<int32_t>(base_scale_);
  converted_ = false;
  return 0;
}

void dsdpcm_converter_i::SetGainDb(float db) {
  gain_ = static_cast<int32_t>(base_scale_ * std::pow(10.0f, db / 20));
}

namespace {

// One channel through a first stage of `Ring` bytes of taps, `Step` input bytes per output.
template <size_t Ring, size_t Step>
size_t FirstStageChannel(const std::array<int32_t, 256>* tables, const uint8_t* dsd,
                         size_t channels, size_t outputs, uint8_t* buffer, size_t index,
                         int32_t* out) {
  for (size_t n = 0; n < outputs; ++n) {
    for (size_t b = 0; b < Step; ++b) {
      buffer[index] = buffer[index + Ring] = *dsd;
      dsd += channels;
      index = index + 1 == Ring ? 0 : index + 1;
    }
    // Oldest first: the newest byte meets table 0, whose first tap meets the newest bit.
    const uint8_t* window = buffer + index;
    int32_t sum = 0;
    for (size_t k = 0; k < Ring; ++k) sum += tables[Ring - 1 - k][window[k]];
    out[n * channels] = sum;
  }
  return index;
}

}  // namespace

size_t dsdpcm_converter_i::RunFirstStage(const uint8_t* dsd, size_t bytes,
                                         std::vector<int32_t>& out) {
  const size_t channels = channels_;
  const size_t outputs = bytes / channels / first_bytes_per_output_;
  out.resize(outputs * channels);
  const auto& tables = LookupTables(long_first_stage_);
  size_t index = first_index_;
  for (size_t c = 0; c < channels; ++c) {
    // Each channel from the same ring index, which all of them leave at the same place.
    index = long_first_stage_
                ? FirstStageChannel<20, 2>(tables.data(), dsd + c, channels, outputs,
                                           first_rings_[c].data(), first_index_, out.data() + c)
                : FirstStageChannel<10, 1>(tables.data(), dsd + c, channels, outputs,
                                           first_rings_[c].data(), first_index_, out.data() + c);
  }
  first_index_ = index;
  return out.size();
}

void dsdpcm_converter_i::RunHalfBand(HalfBandStage& stage, int channels,
                                     std::vector<int32_t>& in_out) {
  const size_t taps = stage.taps.size();
  const size_t centre = taps / 2;
  const size_t outputs = in_out.size() / channels / 2;
  const int32_t* in = in_out.data();
  for (size_t n = 0; n < outputs; ++n) {
    size_t index = stage.index;
    for (int step = 0; step < 2; ++step) {
      for (int c = 0; c < channels; ++c) {
        std::vector<int32_t>& buffer = stage.rings[c];
        buffer[index] = buffer[index + taps] = in[(2 * n + step) * channels + c];
      }
      index = index + 1 == taps ? 0 : index + 1;
    }
    stage.index = index;
    for (int c = 0; c < channels; ++c) {
      const int32_t* window = stage.rings[c].data() + index;
      // Symmetric, and zero at every even distance from the centre but the centre itself.
      int64_t sum = int64_t{stage.taps[centre]} * window[centre];
      for (size_t d = 1; d <= centre; d += 2) {
        sum += int64_t{stage.taps[centre - d]} * (int64_t{window[centre - d]} + window[centre + d]);
      }
      // Truncated toward zero, as is C++ division.
      in_out[n * channels + c] = static_cast<int32_t>((sum + kHalfBandRounding) / kHalfBandDivisor);
    }
  }
  in_out.resize(outputs * channels);
}

size_t dsdpcm_converter_i::Convert(const uint8_t* dsd, size_t bytes, std::vector<int32_t>& out) {
  if (chain_ < 0) return 0;
  RunFirstStage(dsd, bytes, out);
  for (HalfBandStage& stage : half_bands_) RunHalfBand(stage, channels_, out);
  for (int32_t& value : out) value = Clamp32(int64_t{value} * gain_ / (int64_t{1} << 22));
  converted_ = true;
  return out.size();
}

size_t dsdpcm_converter_i::ConvertToFloat(const uint8_t* dsd, float* out, size_t bytes) {
  const size_t count = Convert(dsd, bytes, work_);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(work_[i]) * kFloatScale;
  return count;
}

size_t dsdpcm_converter_i::ConvertToInt(const uint8_t* dsd, int32_t* out, size_t bytes) {
  const size_t count = Convert(dsd, bytes, work_);
  std::copy_n(work_.begin(), count, out);
  return count;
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
