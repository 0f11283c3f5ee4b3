#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/com_ptr.h"
#include "core/unknown.h"
#include "trplayer/audio_analysis.h"

struct kiss_fftr_state;

namespace tarvo {

// Gives one spectrum of fft_size / 2 + 1 magnitudes for every fft_size frames of 16-bit mono, on a
// real FFT in 32-bit fixed point, whose scaling makes a sine of amplitude A in 16-bit steps come
// out as A / 2 at its bin.
class AudioSpectrumGenerator final : public Unknown<WithoutIid<IAudioSampleReceiver>> {
 public:
  // Null when the FFT cannot be made for `fft_size`: it must be even and positive.
  static ComPtr<AudioSpectrumGenerator> Create(int32_t fft_size, IAudioSpectrumReceiver* receiver);

  // fft_size for a positive rate.
  int32_t __stdcall GetBlockFrames(int32_t sample_rate) override;
  // False unless the block is 16-bit mono of a whole, non-zero number of FFTs, or when the
  // receiver declines a spectrum.
  bool __stdcall Receive(IAudioSample* sample) override;

 private:
  using Fft = std::unique_ptr<kiss_fftr_state, void (*)(void*)>;
  AudioSpectrumGenerator(int32_t fft_size, Fft fft, IAudioSpectrumReceiver* receiver);

  const int32_t fft_size_;
  const Fft fft_;
  const ComPtr<IAudioSpectrumReceiver> receiver_;
};

}  // namespace tarvo
