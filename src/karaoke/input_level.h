#pragma once

#include <cstdint>
#include <span>

namespace tarvo {

// The level meter's reading, 0 to 100, on a logarithmic scale: the mean magnitude of the loudest
// run of eight frames.
int ComputeInputLevel(std::span<const std::int16_t> samples, int channels);

}  // namespace tarvo
