/*
 * Thins blocks of sound to a lower rate and passes them to a single receiver. Connect asks that
 * receiver for its block length, GetBlockFrames scales the answer up to the input rate for the
 * stage before, and Receive folds and decimates into a sample made anew for each block.
 */
#include "analysis/audio_resampler.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "analysis/audio_sample.h"
#include "analysis/pcm_blocks.h"

namespace tarvo {

AudioResampler::AudioResampler(int32_t bits, int32_t channels, int32_t sample_rate, bool flag) {
  // On a refusal the zero defaults stay, and GetBlockFrames and Receive test them as the mark of a
  // missing format.
  if (bits != 16 || channels != 1 || sample_rate <= 0) return;
  bits_ = bits;
  channels_ = channels;
  sample_rate_ = sample_rate;
  flag_ = flag;
}

bool AudioResampler::Connect(IAudioSampleReceiver* next) {
  const int32_t frames = next->GetBlockFrames(sample_rate_);
  if (frames < 0) return false;
  next_block_frames_ = frames;
  next_ = next;
  return true;
}

int32_t AudioResampler::GetBlockFrames(int32_t sample_rate) {
  if (!bits_ || !channels_ || !next_) return -1;
  const std::optional<int> step = DecimationFactor(sample_rate, sample_rate_);
  if (!step) return -1;
  if (next_block_frames_ <= 0) return *step;
  // From 44100 to 11025 Hz the step is 4, so a receiver that wants 1024 frames needs 4096 here.
  const int64_t frames = int64_t{*step} * next_block_frames_;
  return frames <= INT32_MAX ? static_cast<int32_t>(frames) : -1;
}

bool AudioResampler::Receive(IAudioSample* sample) {
  if (!bits_ || !channels_ || !next_ || !sample) return false;
  const std::optional<int> step = DecimationFactor(sample->GetSampleRate(), sample_rate_);
  if (!step) return false;
  const int64_t least = int64_t{*step} * std::max(next_block_frames_, 1);
  const int32_t frames = sample->GetFrameCount();
  const int32_t bits = sample->GetBits();
  const int32_t channels = sample->GetChannels();
  const int64_t bytes = BlockBytes(frames, bits, channels);
  if (frames < least || channels < channels_ || bytes < 0) return false;

  const auto input =
      std::span(static_cast<const std::byte*>(sample->GetData()), static_cast<size_t>(bytes));
  const ComPtr<AudioSample> output = MakeCom<AudioSample>();
  // The count is rounded up, since a started step still yields a frame: 10 frames at a step of 4
  // give 3.
  output->Allocate(bits, 1, sample_rate_, (frames + *step - 1) / *step);
  // Of a width that cannot be folded, nothing is passed on rather than an unfilled block.
  if (output->GetFrameCount() == 0 ||
      !FoldAndDecimate(input, bits, channels, frames, *step, output->frames())) {
    return false;
  }
  return next_->Receive(output.get());
}

}  // namespace tarvo
