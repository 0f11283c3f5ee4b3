/*
 * Preamplifies a block and runs it through ten band filters, as floats converted from the stream's
 * format and back in place. Each band's output, scaled by its gain, is added to the preamplified
 * sound, so a cut is a negative gain. The setters may run during a block because gains and preamp
 * are atomic; the histories and the sample buffer are unguarded, so calls to Process and Reset
 * must not overlap.
 */
#include "audio/asp/iir_eq.h"

#include <algorithm>
#include <cmath>

#include "core/pcm.h"

namespace tarvo {
namespace {

// A value of 0 maps to about 4e-11, not exactly zero, so flat is a threshold.
constexpr float kFlatGain = 1e-7f;

// The share of a band's output that is added to the sound.
float BandValueToGain(float value) {
  return static_cast<float>(0.25220207857061455 * std::exp(0.08017836180235399 * value) -
                            0.2522020785283656);
}

}  // namespace

double IIREq::BandHistory::Step(double x, const IIRCoefficients& band) {
  const double y = band.alpha * (x - x2) + band.gamma * y1 - band.beta * y2;
  *this = {.x1 = x, .x2 = x1, .y1 = y, .y2 = y1};
  return y;
}

// In silence a history decays into denormal numbers and stays there, which is very slow.
void IIREq::BandHistory::DropInaudibleTail() {
  if (std::abs(x1) + std::abs(x2) + std::abs(y1) + std::abs(y2) < 1e-30) *this = {};
}

void IIREq::SetBandGain(int band, float value) {
  const float gain = BandValueToGain(value);
  // A value whose gain overflows or is NaN leaves the old gain; stored, it would spoil the
  // histories.
  if (band >= 0 && band < kEqualizerBands && std::isfinite(gain)) gains_[band] = gain;
}

bool IIREq::Process(std::span<std::byte> block, const PcmFormat& format) {
  Gains gains;
  std::ranges::copy(gains_, gains.begin());
  const bool active = std::ranges::any_of(gains, [](float g) { return std::abs(g) > kFlatGain; });
  const float preamp = preamp_;
  if ((!active && preamp == 0) || !format.has_supported_width()) return false;

  samples_.resize(block.size() / format.sample_bytes());
  ConvertSamples(format.sample_format(), block.data(), SampleFormat::kF32, samples_.data(),
                 samples_.size());

  // In tenths of a decibel: 60 is 6 dB, a factor of about 2.
  const float factor = std::pow(10.0f, preamp / 200);
  for (float& sample : samples_) sample *= factor;

  // The histories were built with the old rate's coefficients.
  if (format.sample_rate != sample_rate_) {
    sample_rate_ = format.sample_rate;
    Reset();
  }
  if (active) {
    for (int channel = 0; channel < std::min(format.channels, kMaxChannels); ++channel)
      FilterChannel(channel, format, gains);
  }

  ConvertSamples(SampleFormat::kF32, samples_.data(), format.sample_format(), block.data(),
                 samples_.size());
  return true;
}

void IIREq::FilterChannel(int channel, const PcmFormat& format, const Gains& gains) {
  const IIRCoefficientTable& bands = ChooseCoefficients(format.sample_rate);
  ChannelHistory& history = histories_[channel];
  for (size_t i = channel; i < samples_.size(); i += format.channels) {
    const double dry = samples_[i];
    double wet = 0;
    for (int b = 0; b < kEqualizerBands; ++b)
      wet += history.first_pass[b].Step(4 * dry, bands[b]) * gains[b];
    // Unlike the first pass, each band's input includes what earlier bands just added, so their
    // order matters.
    for (int b = 0; b < kEqualizerBands; ++b)
      wet += history.second_pass[b].Step(wet, bands[b]) * gains[b];
    samples_[i] = static_cast<float>(std::clamp(wet + dry, -1.0, 1.0));
  }
  for (int b = 0; b < kEqualizerBands; ++b) {
    history.first_pass[b].DropInaudibleTail();
    history.second_pass[b].DropInaudibleTail();
  }
}

}  // namespace tarvo
