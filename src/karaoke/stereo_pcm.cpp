/*
 * Brings interleaved PCM into 16-bit stereo. Input that already has this form is copied; the rest
 * is converted to float, and each channel is added to left and right with the pair of gains that
 * its speaker position calls for. The sums are then rounded and clamped to 16 bits.
 */
#include "karaoke/stereo_pcm.h"

#include <ks.h>
#include <ksmedia.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/pcm.h"
#include "filter_base/media_type.h"

namespace tarvo {
namespace {

// About 0.707, whose square is one half: a centre channel sent to both sides keeps its power in
// total.
constexpr float kSideOfCentre = std::numbers::sqrt2_v<float> / 2;

using Gains = std::array<float, 2>;  // Left, right.

Gains GainsOf(DWORD speaker) {
  switch (speaker) {
    case SPEAKER_FRONT_LEFT:
      return {1, 0};
    case SPEAKER_FRONT_RIGHT:
      return {0, 1};
    case SPEAKER_LOW_FREQUENCY:
      return {0, 0};
    case SPEAKER_FRONT_LEFT_OF_CENTER:
    case SPEAKER_BACK_LEFT:
    case SPEAKER_SIDE_LEFT:
    case SPEAKER_TOP_FRONT_LEFT:
    case SPEAKER_TOP_BACK_LEFT:
      return {kSideOfCentre, 0};
    case SPEAKER_FRONT_RIGHT_OF_CENTER:
    case SPEAKER_BACK_RIGHT:
    case SPEAKER_SIDE_RIGHT:
    case SPEAKER_TOP_FRONT_RIGHT:
    case SPEAKER_TOP_BACK_RIGHT:
      return {0, kSideOfCentre};
    default:  // The centres.
      return {kSideOfCentre, kSideOfCentre};
  }
}

std::vector<Gains> GainsOfChannels(int channels) {
  // Mono would otherwise count as a centre and lose 3 dB.
  if (channels == 1) return {{1, 1}};
  DWORD mask = DefaultChannelMask(channels);
  // Without a customary mask the channels take the speaker positions in bit order, starting with
  // front left and front right.
  if (mask == 0) mask = ~DWORD{0};
  std::vector<Gains> gains;
  for (int channel = 0; channel < channels; ++channel) {
    // Isolates the lowest set bit: a mask of 0x3F gives 0x1, then 0x2, then 0x4. A mask that has
    // run out gives 0, which GainsOf treats as a centre.
    const DWORD speaker = mask & -mask;
    mask -= speaker;
    gains.push_back(GainsOf(speaker));
  }
  return gains;
}

SampleFormat FormatOfWidth(int bytes_per_sample) {
  using enum SampleFormat;
  constexpr SampleFormat kByWidth[] = {kU8, kS16, kS24, kS32};
  // Valid for widths 1 to 4 only, which ToStereo16 has checked.
  return kByWidth[bytes_per_sample - 1];
}

}  // namespace

std::optional<std::vector<std::int16_t>> ToStereo16(const void* pcm, int frames,
                                                    int bytes_per_sample, int channels) {
  // Zero frames are not refused: they give an empty block.
  if (bytes_per_sample < 1 || bytes_per_sample > 4 || channels < 1 || frames < 0) return {};
  const std::size_t samples = static_cast<std::size_t>(frames) * channels;
  std::vector<std::int16_t> stereo(static_cast<std::size_t>(frames) * 2);
  if (bytes_per_sample == 2 && channels == 2) {
    std::memcpy(stereo.data(), pcm, stereo.size() * sizeof(std::int16_t));
    return stereo;
  }
  std::vector<float> input(samples);
  ConvertSamples(FormatOfWidth(bytes_per_sample), pcm, SampleFormat::kF32, input.data(), samples);
  const std::vector<Gains> gains = GainsOfChannels(channels);
  for (std::size_t frame = 0; frame < static_cast<std::size_t>(frames); ++frame) {
    for (int side = 0; side < 2; ++side) {
      float sum = 0;
      for (int channel = 0; channel < channels; ++channel)
        sum += gains[channel][side] * input[frame * channels + channel];
      // Front left and centre both at 0.5 add up to 0.854 on the left, or 27969. A sum of 1.0
      // gives 32768, one too many for 16 bits, hence the clamp before the cast.
      const float scaled = std::round(sum * 32768);
      stereo[frame * 2 + side] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
  }
  return stereo;
}

}  // namespace tarvo
