#pragma once

#include <cstdint>

namespace tarvo {

inline constexpr int kFullLinearVolume = 10000;
inline constexpr int kSilenceMillibels = -10000;

// Between the linear scale 0..10000 and DirectShow's attenuation, -10000..0 millibels.
int LinearToMillibels(int linear);
int MillibelsToLinear(int millibels);

// The volume curve: the factor by which `percent` scales samples. 0 gives 0 and 100 gives 1.
double PercentToGain(double percent);

// Attenuates `count` samples in place along the volume curve; more than 100 acts as 100.
void ScalePcm16ByPercent(int percent, int16_t* samples, int count);

}  // namespace tarvo
