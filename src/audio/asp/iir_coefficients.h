#pragma once

#include <array>

namespace tarvo {

inline constexpr int kEqualizerBands = 10;

// A band-pass filter: y[n] = alpha (x[n] - x[n-2]) + gamma y[n-1] - beta y[n-2].
struct IIRCoefficients {
  float beta = 0;
  float alpha = 0;
  float gamma = 0;
};

using IIRCoefficientTable = std::array<IIRCoefficients, kEqualizerBands>;

// The equaliser's octave-wide bands. There are tables for 11025, 22050, 44100 and 48000 Hz; any
// other rate gets that of 44100 Hz.
const IIRCoefficientTable& ChooseCoefficients(int sample_rate);

}  // namespace tarvo
