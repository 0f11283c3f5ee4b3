#pragma once

#include <memory>
#include <vector>

#include "audio/asp/asp.h"

struct kiss_fftr_state;

namespace tarvo {

// Computes the magnitude spectrum of a block's first channel, and leaves the block as it is.
class Spectrum final : public ASP {
 public:
  static constexpr int kFftSize = 2048;
  // The first half of a block is analysed, so a longer one adds nothing.
  static constexpr int kMaxFrames = 2 * kFftSize;
  static constexpr int kMaxMagnitudes = kFftSize / 2;

  Spectrum();

  bool Process(std::span<std::byte> block, const PcmFormat& format) override;
  void Reset() override { magnitudes_.clear(); }
  Priority GetPriority() const override { return Priority::kSpectrum; }

  // Of the last block, one for every four frames. Element m stands for the frequency
  // (m + 1) x sample rate / kFftSize.
  std::span<const float> magnitudes() const { return magnitudes_; }

 private:
  std::unique_ptr<kiss_fftr_state, void (*)(void*)> fft_;
  std::vector<float> magnitudes_;
};

}  // namespace tarvo
