/*
 * Converts interleaved 16-bit stereo through float buffers. One libsamplerate converter serves
 * successive blocks, so its filter history joins them. It is made with the first block that needs
 * it and lasts until Reset.
 */
#include "karaoke/stereo_resampler.h"

#include <samplerate.h>

#include <cmath>

namespace tarvo {

void StereoResampler::Deleter::operator()(SRC_STATE* converter) const { src_delete(converter); }

std::vector<std::int16_t> StereoResampler::Resample(std::vector<std::int16_t> samples,
                                                    unsigned rate) {
  constexpr int kChannels = 2;
  if (rate == target_rate_) return samples;
  const double ratio = static_cast<double>(target_rate_) / rate;
  if (!converter_) converter_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, kChannels, nullptr));
  if (!converter_ || !src_is_valid_ratio(ratio)) return {};

  const long frames = static_cast<long>(samples.size() / kChannels);
  // Twice the expected output leaves room for frames held back from earlier blocks: 100 frames at
  // ratio 2 get room for 400.
  const long room = std::lround(std::ceil(frames * ratio * 2));
  std::vector<float> input(samples.size()), output(room * kChannels);
  src_short_to_float_array(samples.data(), input.data(), static_cast<int>(samples.size()));
  SRC_DATA block{.data_in = input.data(),
                 .data_out = output.data(),
                 .input_frames = frames,
                 .output_frames = room,
                 .src_ratio = ratio};
  if (src_process(converter_.get(), &block) != 0) return {};

  // The filter may still hold frames back, so an early block can come out short.
  samples.resize(block.output_frames_gen * kChannels);
  src_float_to_short_array(output.data(), samples.data(), static_cast<int>(samples.size()));
  return samples;
}

}  // namespace tarvo
