#pragma once

#include <cstdint>

#include "base/com_ptr.h"
#include "core/unknown.h"
#include "trplayer/audio_analysis.h"

namespace tarvo {

// Folds blocks to mono and keeps every n-th frame, for waveform overviews: n is the ratio of the
// input rate to its own, rounded. Unfiltered, as a picture of the sound needs no more.
class AudioResampler final : public Unknown<WithoutIid<IAudioSampleReceiver>> {
 public:
  // Only 16-bit mono at a positive rate is taken; any other format leaves the resampler without
  // one, so that it refuses every rate. `flag` is kept and has no effect.
  AudioResampler(int32_t bits, int32_t channels, int32_t sample_rate, bool flag);

  // Asks `next` for its block length at our rate; false when it refuses the rate.
  bool Connect(IAudioSampleReceiver* next);

  // -1 without a format or a receiver, or for a rate below ours; else n times the receiver's
  // block length (n alone when it has no preference).
  int32_t __stdcall GetBlockFrames(int32_t sample_rate) override;
  // False when the block is shorter than GetBlockFrames asked for, or the receiver declines.
  // Blocks keep their width: 8, 16, 24 or 32 bits.
  bool __stdcall Receive(IAudioSample* sample) override;

 private:
  int32_t bits_ = 0;
  int32_t channels_ = 0;
  int32_t sample_rate_ = 1;
  bool flag_ = true;
  ComPtr<IAudioSampleReceiver> next_;
  int32_t next_block_frames_ = 0;
};

}  // namespace tarvo
