/*
 * Turns mono 16-bit sound into magnitude spectra with kiss_fftr. Create makes the FFT state and
 * builds the object only if that worked, so Receive can rely on it. One received block may hold
 * several transforms, and their spectra go to the receiver in order, through one reused object.
 */
#include "analysis/audio_spectrum_generator.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "analysis/audio_sample.h"

namespace tarvo {

static_assert(std::is_same_v<kiss_fft_scalar, int32_t>, "The magnitudes' scale depends on this.");

ComPtr<AudioSpectrumGenerator> AudioSpectrumGenerator::Create(int32_t fft_size,
                                                              IAudioSpectrumReceiver* receiver) {
  // The library takes only even sizes, and tells so on the standard error stream.
  if (!receiver || fft_size < 2 || fft_size % 2 != 0) return nullptr;
  // With no memory passed in, the library allocates the state with malloc, hence free as the
  // deleter.
  Fft fft(kiss_fftr_alloc(fft_size, 0, nullptr, nullptr), &std::free);
  if (!fft) return nullptr;
  return ComPtr<AudioSpectrumGenerator>(
      new AudioSpectrumGenerator(fft_size, std::move(fft), receiver));
}

AudioSpectrumGenerator::AudioSpectrumGenerator(int32_t fft_size, Fft fft,
                                               IAudioSpectrumReceiver* receiver)
    : fft_size_(fft_size), fft_(std::move(fft)), receiver_(receiver) {}

int32_t AudioSpectrumGenerator::GetBlockFrames(int32_t sample_rate) {
  return sample_rate > 0 ? fft_size_ : -1;
}

bool AudioSpectrumGenerator::Receive(IAudioSample* sample) {
  if (!sample || sample->GetChannels() != 1 || sample->GetBits() != 16) return false;
  const int32_t frames = sample->GetFrameCount();
  if (frames <= 0 || frames % fft_size_ != 0) return false;

  const auto* samples = static_cast<const int16_t*>(sample->GetData());
  std::vector<kiss_fft_scalar> input(fft_size_);
  // The spectrum of real input is symmetric, so 1024 samples need only 513 bins.
  std::vector<kiss_fft_cpx> bins(fft_size_ / 2 + 1);
  const ComPtr<AudioSpectrum> spectrum = MakeCom<AudioSpectrum>();
  for (int32_t start = 0; start < frames; start += fft_size_) {
    for (int32_t i = 0; i < fft_size_; ++i) input[i] = samples[start + i];
    // The state holds the library's scratch space, so one generator must not handle two blocks at
    // once.
    kiss_fftr(fft_.get(), input.data(), bins.data());
    // Made again when the receiver has changed it.
    if (spectrum->GetSize() != std::ssize(bins))
      spectrum->SetSize(static_cast<int32_t>(bins.size()));
    if (spectrum->GetSize() != std::ssize(bins)) return false;
    int32_t* magnitudes = spectrum->GetData();
    for (size_t j = 0; j < bins.size(); ++j) {
      // Squares of 32-bit parts do not fit in 32 bits, so the sum is taken in double.
      const double re = bins[j].r;
      const double im = bins[j].i;
      magnitudes[j] = static_cast<int32_t>(std::sqrt(re * re + im * im));
    }
    if (!receiver_->OnSpectrum(spectrum.get())) return false;
  }
  return true;
}

}  // namespace tarvo
