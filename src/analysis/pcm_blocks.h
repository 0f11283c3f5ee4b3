// The arithmetic of the analysis stages, on interleaved integer PCM: 8-bit samples unsigned, wider
// ones signed and little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvo {

// How many input frames make one output frame: the ratio of the rates in single precision, rounded
// half away from zero. Nothing unless both are positive and the input rate is not the lower.
std::optional<int> DecimationFactor(int input_rate, int output_rate);

// Writes frame 0, step, 2 x step and so on of `input`, each folded to mono, into `output`, which
// must hold ceil(frames / step) samples of the same width. A mono sample is the mean of the first
// two channels, truncated toward zero. False for a width other than 8, 16, 24 or 32 bits.
bool FoldAndDecimate(std::span<const std::byte> input, int bits, int channels, int frames, int step,
                     std::span<std::byte> output);

// Copies channel `index` of 16-bit frames.
void ExtractChannel(std::span<const int16_t> frames, int channels, int index,
                    std::span<int16_t> output);

// The least common multiple of the receivers' block lengths, as a chain asks for them: 0 when one
// has no preference, nothing when one refuses (a negative length) or the multiple outgrows 32 bits.
std::optional<int32_t> CombineBlockFrames(std::span<const int32_t> wanted);

}  // namespace tarvo
