#include "karaoke/input_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarvo {

int ComputeInputLevel(std::span<const std::int16_t> samples, int channels) {
  constexpr int kFullScale = 32767;
  const std::size_t group = 8 * channels;
  int loudest = 0;
  for (; samples.size() >= group; samples = samples.subspan(group)) {
    int sum = 0;
    for (const int sample : samples.first(group)) sum += std::abs(sample);
    loudest = std::max(loudest, sum);
  }
  const int magnitude = std::min(loudest / static_cast<int>(group), kFullScale);
  return static_cast<int>(100 * std::log10(1 + 9.0 * magnitude / kFullScale));
}

}  // namespace tarvo
