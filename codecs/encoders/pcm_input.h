#pragma once

#include <windows.h>

#include <mmreg.h>

#include <optional>
#include <span>
#include <vector>

#include "core/pcm.h"

namespace tarvo::codecs {

// The integer PCM that an encoder is given.
struct PcmInput {
  int sample_rate = 0;
  int channels = 0;
  SampleFormat sample_format = SampleFormat::kS16;

  int frame_bytes() const { return channels * static_cast<int>(BytesPerSample(sample_format)); }
};

// Null unless `format` is 8-, 16-, 24- or 32-bit integer PCM with a rate and channels.
std::optional<PcmInput> ReadPcmInput(const WAVEFORMATEX* format);

// Whether `bytes` at `data` are a whole number of frames.
inline bool IsWholeFrames(const PcmInput& input, const void* data, int bytes) {
  return bytes >= 0 && bytes % input.frame_bytes() == 0 && (data || bytes == 0);
}

// The whole frames of `pcm` as floats, each channel on its own, `frames` a channel. Channels past
// `max_channels` are left out.
std::vector<std::vector<float>> ToPlanarFloat(const PcmInput& input, std::span<const std::byte> pcm,
                                              int max_channels);

}  // namespace tarvo::codecs
