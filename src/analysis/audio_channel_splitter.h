#pragma once

#include <cstdint>
#include <vector>

#include "base/com_ptr.h"
#include "core/unknown.h"
#include "trplayer/audio_analysis.h"

namespace tarvo {

// Hands single channels of 16-bit blocks on: channel indices[i] to receiver i.
class AudioChannelSplitter final : public Unknown<WithoutIid<IAudioSampleReceiver>> {
 public:
  explicit AudioChannelSplitter(std::vector<int32_t> indices) : indices_(std::move(indices)) {}

  void AddReceiver(IAudioSampleReceiver* receiver) { receivers_.emplace_back(receiver); }

  // The least common multiple of what the receivers want; 0 when one of them has no preference,
  // -1 without receivers or when one refuses the rate.
  int32_t __stdcall GetBlockFrames(int32_t sample_rate) override;
  // False unless there is a receiver for every index and the block has 16 bits, or when a receiver
  // declines. An index that the block has no channel for is passed over.
  bool __stdcall Receive(IAudioSample* sample) override;

 private:
  const std::vector<int32_t> indices_;
  std::vector<ComPtr<IAudioSampleReceiver>> receivers_;
};

}  // namespace tarvo
