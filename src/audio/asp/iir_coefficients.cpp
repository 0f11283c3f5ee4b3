#include "audio/asp/iir_coefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo {
namespace {

using Centres = std::array<double, kEqualizerBands>;  // In Hz.

constexpr Centres k11kHzCentres = {31, 62, 125, 250, 500, 1000, 2000, 3000, 4000, 5500};
constexpr Centres k22kHzCentres = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 11000};
constexpr Centres kFullRangeCentres = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Solves for the filter whose power gain is 1 at `centre` and one half at half an octave below.
// The terms are written out as they are, constants included: the low bands lose most of their
// digits to cancellation, so any rearrangement changes their coefficients.
IIRCoefficients DesignBand(double centre, int sample_rate) {
  constexpr double kOctaves = 1.0;
  constexpr double kEdgeGain = 0.49999999999999994;  // (1 / sqrt 2) squared, in double.
  constexpr double kTwiceEdgeGain = 0.9999999999999999;
  constexpr double kQuarterEdgeGain = 0.12499999999999999;
  constexpr double kHalfEdgeGain = 0.24999999999999997;

  const double edge = centre / std::pow(2.0, kOctaves / 2);
  const double t0 = 2 * std::numbers::pi * centre / sample_rate;
  const double t1 = 2 * std::numbers::pi * edge / sample_rate;
  const double cos0 = std::cos(t0);
  const double cos1 = std::cos(t1);
  const double sin1 = std::sin(t1);

  const double a = kEdgeGain * cos0 * cos0 - kTwiceEdgeGain * cos1 * cos0 + kEdgeGain - sin1 * sin1;
  const double b = kTwiceEdgeGain * cos1 * cos1 + kEdgeGain * cos0 * cos0 -
                   kTwiceEdgeGain * cos1 * cos0 - kEdgeGain + sin1 * sin1;
  const double c = kQuarterEdgeGain * cos0 * cos0 - kHalfEdgeGain * cos1 * cos0 + kQuarterEdgeGain -
                   0.25 * sin1 * sin1;

  // The smaller root of a x^2 + b x + c.
  const double k = c - b * b / (4 * a);
  const double h = -b / (2 * a);
  const double r = -(k / a);
  if (r < 0) return {};
  const double root = std::min(h - std::sqrt(r), h + std::sqrt(r));
  return {.beta = static_cast<float>(2 * root),
          .alpha = static_cast<float>(0.5 - root),
          .gamma = static_cast<float>(2 * (0.5 + root) * cos0)};
}

IIRCoefficientTable DesignTable(const Centres& centres, int sample_rate) {
  IIRCoefficientTable table;
  std::ranges::transform(centres, table.begin(),
                         [&](double centre) { return DesignBand(centre, sample_rate); });
  return table;
}

const IIRCoefficientTable k11kHzTable = DesignTable(k11kHzCentres, 11025);
const IIRCoefficientTable k22kHzTable = DesignTable(k22kHzCentres, 22050);
const IIRCoefficientTable k44kHzTable = DesignTable(kFullRangeCentres, 44100);
const IIRCoefficientTable k48kHzTable = DesignTable(kFullRangeCentres, 48000);

}  // namespace

const IIRCoefficientTable& ChooseCoefficients(int sample_rate) {
  switch (sample_rate) {
    case 11025:
      return k11kHzTable;
    case 22050:
      return k22kHzTable;
    case 48000:
      return k48kHzTable;
    default:
      return k44kHzTable;
  }
}

}  // namespace tarvo
