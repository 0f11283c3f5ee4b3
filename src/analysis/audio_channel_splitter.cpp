/*
 * Takes interleaved 16-bit blocks apart and passes single channels on as mono blocks. The block
 * length is settled beforehand by asking the receivers. One output sample is then filled and
 * handed to them in turn, so a receiver can rely on its data only during its own call.
 */
#include "analysis/audio_channel_splitter.h"

#include <cstddef>
#include <span>

#include "analysis/audio_sample.h"
#include "analysis/pcm_blocks.h"

namespace tarvo {

int32_t AudioChannelSplitter::GetBlockFrames(int32_t sample_rate) {
  if (receivers_.empty()) return -1;
  std::vector<int32_t> wanted;
  for (const ComPtr<IAudioSampleReceiver>& receiver : receivers_) {
    wanted.push_back(receiver->GetBlockFrames(sample_rate));
  }
  return CombineBlockFrames(wanted).value_or(-1);
}

bool AudioChannelSplitter::Receive(IAudioSample* sample) {
  if (!sample || receivers_.size() < indices_.size() || indices_.empty()) return false;
  const int32_t channels = sample->GetChannels();
  const int32_t frames = sample->GetFrameCount();
  if (sample->GetBits() != 16 || channels < 1 || frames < 0) return false;

  const auto input = std::span(static_cast<const int16_t*>(sample->GetData()),
                               static_cast<size_t>(frames) * channels);
  const ComPtr<AudioSample> output = MakeCom<AudioSample>();
  for (size_t i = 0; i < indices_.size(); ++i) {
    const int32_t index = indices_[i];
    if (index < 0 || index >= channels) continue;
    // Made again when the receiver before has changed it.
    if (output->GetFrameCount() != frames || output->GetBits() != 16 ||
        output->GetChannels() != 1) {
      output->Allocate(16, 1, sample->GetSampleRate(), frames);
      // Allocate reports nothing, so the frame count is the only sign that it failed.
      if (output->GetFrameCount() != frames) return false;
    }
    ExtractChannel(
        input, channels, index,
        std::span(static_cast<int16_t*>(output->GetData()), static_cast<size_t>(frames)));
    // Receivers later in the list do not get a block that an earlier one declined.
    if (!receivers_[i]->Receive(output.get())) return false;
  }
  return true;
}

}  // namespace tarvo
