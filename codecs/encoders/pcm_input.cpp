/*
 * Checks the wave format given to an encoder and turns its interleaved samples into one float
 * array per channel. ReadPcmInput comes first: its limits keep a frame at one byte or more, which
 * the divisions by frame_bytes() here and in IsWholeFrames rely on.
 */
#include "codecs/encoders/pcm_input.h"

#include <algorithm>

namespace tarvo::codecs {
namespace {

constexpr int kMaxChannels = 64;
constexpr DWORD kMaxSampleRate = 768'000;

}  // namespace

std::optional<PcmInput> ReadPcmInput(const WAVEFORMATEX* format) {
  // Only the plain PCM tag passes, so WAVE_FORMAT_EXTENSIBLE is refused even around integer
  // samples. nBlockAlign is not read; the frame size follows from channels and bits.
  if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels < 1 ||
      format->nChannels > kMaxChannels || format->nSamplesPerSec < 1 ||
      format->nSamplesPerSec > kMaxSampleRate) {
    return std::nullopt;
  }
  PcmInput input{static_cast<int>(format->nSamplesPerSec), format->nChannels};
  switch (format->wBitsPerSample) {
    case 8:
      input.sample_format = SampleFormat::kU8;
      break;
    case 16:
      input.sample_format = SampleFormat::kS16;
      break;
    case 24:
      input.sample_format = SampleFormat::kS24;
      break;
    case 32:
      input.sample_format = SampleFormat::kS32;
      break;
    default:
      return std::nullopt;
  }
  return input;
}

std::vector<std::vector<float>> ToPlanarFloat(const PcmInput& input, std::span<const std::byte> pcm,
                                              int max_channels) {
  // Bytes after the last whole frame are dropped.
  const size_t frames = pcm.size() / input.frame_bytes();
  std::vector<float> interleaved(frames * input.channels);
  ConvertSamples(input.sample_format, pcm.data(), SampleFormat::kF32, interleaved.data(),
                 interleaved.size());
  const int channels = std::min(input.channels, max_channels);
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  for (size_t frame = 0; frame < frames; ++frame) {
    for (int channel = 0; channel < channels; ++channel) {
      // The stride is the input's full channel count, not the reduced one: with six channels and
      // max_channels 2, plane 1 takes samples 1, 7, 13 and so on.
      planes[channel][frame] = interleaved[frame * input.channels + channel];
    }
  }
  return planes;
}

}  // namespace tarvo::codecs
