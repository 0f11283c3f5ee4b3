/*
 * Converts a block to float, scales its first channel to integers, filters that and runs a real
 * FFT over it. The FFT state is allocated once and reused by each Process call, which replaces the
 * magnitudes of the call before.
 */
#include "audio/asp/spectrum.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/pcm.h"

namespace tarvo {
namespace {

static_assert(std::is_same_v<kiss_fft_scalar, int32_t>, "The magnitudes' scale depends on this.");

constexpr float kFullScale = 4000;

}  // namespace

Spectrum::Spectrum() : fft_(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr), &std::free) {
  if (!fft_) throw std::bad_alloc();
}

bool Spectrum::Process(std::span<std::byte> block, const PcmFormat& format) {
  const int frames = format.frame_bytes() > 0 ? block.size() / format.frame_bytes() : 0;
  const int count = std::min(frames / 2, kFftSize);
  magnitudes_.resize(count / 2);
  if (count == 0) return false;

  std::vector<float> samples(count * format.channels);
  if (format.has_supported_width()) {
    ConvertSamples(format.sample_format(), block.data(), SampleFormat::kF32, samples.data(),
                   samples.size());
  }

  // Zeros fill whatever a short block leaves: 1000 frames give 500 inputs and 250 magnitudes.
  std::array<kiss_fft_scalar, kFftSize> input{};
  for (int i = 0; i < count; ++i) {
    input[i] = static_cast<kiss_fft_scalar>(samples[i * format.channels] * kFullScale);
    // The previous input is already filtered, so a steady 4000 becomes 4000, 2000, 3000, 2500.
    if (i > 0) input[i] -= input[i - 1] / 2;  // Pre-emphasis.
  }

  std::array<kiss_fft_cpx, kFftSize / 2 + 1> bins;
  kiss_fftr(fft_.get(), input.data(), bins.data());
  // Bin 0, the constant part, is skipped.
  for (size_t m = 0; m < magnitudes_.size(); ++m)
    magnitudes_[m] = static_cast<float>(std::hypot(bins[m + 1].r, bins[m + 1].i));
  return true;
}

}  // namespace tarvo
