#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/unknown.h"
#include "trplayer/audio_analysis.h"

namespace tarvo {

// A block of PCM handed along the analysis chain (audio_analysis.h).
class AudioSample final : public Unknown<WithoutIid<IAudioSample>> {
 public:
  AudioSample() = default;

  void __stdcall Allocate(int32_t bits, int32_t channels, int32_t sample_rate,
                          int32_t frames) override;
  void __stdcall SetFrameCount(int32_t frames) override;
  int32_t __stdcall GetBits() override { return bits_; }
  int32_t __stdcall GetChannels() override { return channels_; }
  int32_t __stdcall GetSampleRate() override { return sample_rate_; }
  int32_t __stdcall GetFrameCount() override { return frames_; }
  void* __stdcall GetData() override { return data_.data(); }

  // The whole buffer, and the part that the frame count covers.
  std::span<std::byte> buffer() { return data_; }
  std::span<std::byte> frames();

 private:
  int32_t bits_ = 0;
  int32_t channels_ = 0;
  int32_t sample_rate_ = 0;
  int32_t frames_ = 0;
  std::vector<std::byte> data_;
};

// The magnitudes of one spectrum (audio_analysis.h).
class AudioSpectrum final : public Unknown<WithoutIid<IAudioSpectrum>> {
 public:
  AudioSpectrum() = default;

  void __stdcall SetSize(int32_t size) override;
  int32_t __stdcall GetSize() override { return static_cast<int32_t>(magnitudes_.size()); }
  int32_t* __stdcall GetData() override { return magnitudes_.data(); }

  std::span<int32_t> magnitudes() { return magnitudes_; }

 private:
  std::vector<int32_t> magnitudes_;
};

// The bytes of `frames` frames, or nothing when that does not fit in 32 bits.
int64_t BlockBytes(int64_t frames, int bits, int channels);

}  // namespace tarvo
