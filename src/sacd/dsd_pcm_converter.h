// DSD to PCM by decimating FIR filters: a first stage over the bit stream through byte-indexed
// lookup tables, then half-band stages that halve the rate each, then a gain and a clamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sacd/dsd_half_band.h"

namespace tarvo {

// DSD input is channel-interleaved byte by byte, the most significant bit first; a bit 1 is +1.
// PCM output is channel-interleaved. One thread at a time.
class dsdpcm_converter_i {
 public:
  // 0, or -1 for a DSD rate other than 2,822,400 Hz times 1, 2, 4 or 8, -2 for a PCM rate other
  // than 44,100 Hz times 1, 2, 4 or 8.
  int Init(int channels, int dsd_rate, int pcm_rate);
  // Of the filters, in output samples, less one.
  float GetDelay() const { return delay_ - 1; }
  bool HasConverted() const { return converted_; }
  // `bytes` covers all channels. Returns the number of values written.
  size_t ConvertToFloat(const uint8_t* dsd, float* out, size_t bytes);
  size_t ConvertToInt(const uint8_t* dsd, int32_t* out, size_t bytes);
  void SetGainDb(float db);

  int channels() const { return channels_; }
  int chain() const { return chain_; }

 private:
  // Runs the filters; returns the number of values per channel that the last one put out.
  size_t Convert(const uint8_t* dsd, size_t bytes);
  // The last filter's output, per channel, before the gain.
  const std::vector<std::vector<int32_t>>& Final() const {
    return half_bands_.empty() ? first_outputs_ : half_bands_.back().outputs();
  }
  size_t RunFirstStage(const uint8_t* dsd, size_t bytes);

  int channels_ = 0;
  int chain_ = -1;
  float base_scale_ = 0;
  int32_t gain_ = 0;
  float delay_ = 0;
  bool converted_ = false;

  // First stage.
  bool long_first_stage_ = false;
  size_t first_bytes_per_output_ = 1;
  size_t first_window_ = 0;  // Taps / 8 bytes.
  // Each channel's bytes apart: the window's earlier bytes, then those of this call.
  std::vector<std::vector<uint8_t>> first_bytes_;
  std::vector<std::vector<int32_t>> first_outputs_;

  std::vector<DsdHalfBand> half_bands_;
};

// What the track decoder keeps of a converter: the converter, and the responses of a fresh one to
// one frame of full positive input (A) and then of silence (B), for mending the edges of a track.
struct DsdPcmConverterHolder {
  std::unique_ptr<dsdpcm_converter_i> converter;
  std::vector<float> response_a;
  std::vector<float> response_b;
  bool edge_correction = false;
};

// Replaces the holder's converter. Returns dsdpcm_converter_i::Init's result.
int CreateDsdPcmConverter(DsdPcmConverterHolder& holder, int channels, int dsd_rate, int pcm_rate);
// Takes out the step that a fresh filter shows at the start of a track (edge 0) or that its state
// leaves at the end (edge 1). `values` are channel-interleaved, `count` per channel.
void CorrectConverterEdge(DsdPcmConverterHolder& holder, float* values, size_t count, int edge);
// The gain, signed, by which the reference response fits the channel's edge; 0 when nothing fits.
float FitEdgeGain(const DsdPcmConverterHolder& holder, const float* values, float delay,
                  int channel, int edge);

}  // namespace tarvo
