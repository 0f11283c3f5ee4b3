#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "audio/asp/asp.h"
#include "audio/asp/iir_coefficients.h"

namespace tarvo {

// The ten-band graphic equaliser with its preamplifier. Any thread may call the setters; they take
// effect with the next block. Channels past the eighth get the preamplifier only.
class IIREq final : public ASP {
 public:
  // `value` is in the host's unit, 0 for flat. An unknown band is ignored.
  void SetBandGain(int band, float value);
  void SetPreamp(float tenths_of_decibel) { preamp_ = tenths_of_decibel; }

  bool Process(std::span<std::byte> block, const PcmFormat& format) override;
  void Reset() override { histories_ = {}; }
  Priority GetPriority() const override { return Priority::kEqualizer; }

 private:
  static constexpr int kMaxChannels = 8;

  using Gains = std::array<float, kEqualizerBands>;

  // The last two inputs and outputs of one band-pass filter.
  struct BandHistory {
    double Step(double x, const IIRCoefficients& band);
    void DropInaudibleTail();

    double x1, x2, y1, y2;
  };
  struct ChannelHistory {
    std::array<BandHistory, kEqualizerBands> first_pass, second_pass;
  };

  void FilterChannel(int channel, const PcmFormat& format, const Gains& gains);

  std::array<std::atomic<float>, kEqualizerBands> gains_{};
  std::atomic<float> preamp_ = 0;

  int sample_rate_ = 44100;
  std::array<ChannelHistory, kMaxChannels> histories_{};
  std::vector<float> samples_;
};

}  // namespace tarvo
