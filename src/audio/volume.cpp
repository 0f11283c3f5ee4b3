/*
 * Converts volume between a linear scale, hundredths of a decibel and a gain curve, and scales
 * samples by that curve.
 */
#include "audio/volume.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tarvo {
namespace {

constexpr double kMillibelsPerDecade = 2000;

}  // namespace

int LinearToMillibels(int linear) {
  if (linear <= 0) return kSilenceMillibels;
  // 1000 of 10000 is a tenth, whose logarithm is -1, hence -2000.
  return std::lround(kMillibelsPerDecade * std::log10(double(linear) / kFullLinearVolume));
}

int MillibelsToLinear(int millibels) {
  return std::lround(kFullLinearVolume * std::pow(10.0, millibels / kMillibelsPerDecade));
}

// 50 gives about 0.24: (3.162 - 1) / 9.
double PercentToGain(double percent) { return (std::pow(10.0, percent / 100) - 1) / 9; }

void ScalePcm16ByPercent(int percent, int16_t* samples, int count) {
  if (percent >= 100 || count <= 0) return;
  // Below 0 percent the curve turns negative, which would invert the samples.
  const double gain = std::max(PercentToGain(percent), 0.0);
  for (int16_t& sample : std::span(samples, count)) sample = static_cast<int16_t>(sample * gain);
}

}  // namespace tarvo
