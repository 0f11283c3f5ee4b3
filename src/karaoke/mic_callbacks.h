#pragma once

#include <cstdint>

// Who hears of the microphone. Both are called on the thread "DSoundAudio", every 10 ms.

namespace tarvo {

class IRecordCallback {
 public:
  virtual ~IRecordCallback() = default;

  // `time_stamp` is in 100 ns. Returns 0 when the block was taken and -1 when it was refused.
  virtual int OnRecordData(const void* pcm, int frames, uint8_t bytes_per_sample, uint8_t channels,
                           unsigned sample_rate, int64_t time_stamp) = 0;
};

class IVolumeCallback {
 public:
  // `level` is 0 to 100.
  virtual void OnVolume(int level) = 0;

 protected:
  ~IVolumeCallback() = default;
};

}  // namespace tarvo
