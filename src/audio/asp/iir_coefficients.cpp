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
IIRCoefficients DesignBand(double centre, int sample_rate) {
  constexpr double kEdgeGain = 0.49999999999999994;  // (1 / sqrt 2) squared, in double.
  const double centre_angle = 2 * std::numbers::pi * centre / sample_rate;
  const double edge_angle = centre_angle / std::numbers::sqrt2;
  const double cos_centre = std::cos(centre_angle);
  const double cos_edge = std::cos(edge_angle);
  const double sin_edge_squared = std::pow(std::sin(edge_angle), 2);

  const double shared = kEdgeGain * cos_centre * (cos_centre - 2 * cos_edge);
  const double a = shared + kEdgeGain - sin_edge_squared;
  const double b = 2 * kEdgeGain * cos_edge * cos_edge + shared - kEdgeGain + sin_edge_squared;
  const double c = a / 4;

  // The smaller root of a x^2 + b x + c.
  const double radicand = -(c - b * b / (4 * a)) / a;
  if (radicand < 0) return {};
  const double root = -b / (2 * a) - std::sqrt(radicand);
  return {.beta = static_cast<float>(2 * root),
          .alpha = static_cast<float>(0.5 - root),
          .gamma = static_cast<float>(2 * (0.5 + root) * cos_centre)};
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
