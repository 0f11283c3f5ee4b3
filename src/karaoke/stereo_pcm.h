#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

// The played sound as the mixer takes it: 16-bit stereo, from interleaved PCM of 1 to 4 bytes a
// sample (8-bit unsigned, wider signed) and any number of channels in the order of the customary
// masks. Mono goes to both sides; of more channels, the fronts keep their level, the centre and the
// surrounds join at -3 dB on their sides and the low-frequency channel is left out. The sum is not
// scaled down, so that a song keeps its level; only where several loud channels add up beyond full
// scale is it clamped. Nothing for other widths or no channels.
std::optional<std::vector<std::int16_t>> ToStereo16(const void* pcm, int frames,
                                                    int bytes_per_sample, int channels);

}  // namespace tarvo
