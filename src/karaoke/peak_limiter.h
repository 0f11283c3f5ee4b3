#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tarvo {

// Brings a stereo sum into 16 bits without clipping it. Sound that fits passes unchanged; before a
// peak that would not fit, the gain glides down over kLookAheadFrames so that the peak just fits,
// held while peaks keep coming, and once they have stopped for kHoldFrames it comes back up over
// about a tenth of a second; a steady loud sound is thus only made quieter, never shaped. The
// output lags the input by kLookAheadFrames. Used on one thread.
class PeakLimiter {
 public:
  static constexpr std::size_t kLookAheadFrames = 64;  // 1.5 ms at 44100 Hz.
  static constexpr std::size_t kHoldFrames = 2205;     // 50 ms.

  // Interleaved stereo sums of 16-bit samples. Returns the frames that leave the look-ahead.
  std::vector<std::int16_t> Process(std::span<const std::int32_t> sums);
  // What the look-ahead still holds.
  std::vector<std::int16_t> Flush();
  void Reset();

 private:
  struct Frame {
    std::int32_t left;
    std::int32_t right;
    double gain_needed;  // The largest gain at which it fits.
  };

  void Push(Frame frame, std::vector<std::int16_t>& out);
  void Emit(std::vector<std::int16_t>& out);

  std::deque<Frame> pending_;
  double gain_ = 1;
  std::size_t hold_ = 0;  // Frames to go before the gain may rise.
};

}  // namespace tarvo
