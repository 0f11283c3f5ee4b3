#pragma once

#include <cstdint>

namespace tarvo {

// A tap on the played sound as it was decoded, before any processing. See
// ASPManager::SetBranchCallback.
class BranchCallback {
 public:
  virtual ~BranchCallback() = default;

  // Streaming thread. `time_stamp` is in 100 ns. Returns whether the block was taken.
  virtual bool OnBranchData(const void* pcm, int frames, uint8_t bytes_per_sample, uint8_t channels,
                            unsigned sample_rate, int64_t time_stamp) = 0;
  // The level at which the receiver is to use the sound.
  virtual void SetVolume(int percent) = 0;
  // The played stream was flushed.
  virtual void OnFlush() = 0;
  // A new segment begins; called before its first data.
  virtual void OnNewStream() = 0;
};

}  // namespace tarvo
