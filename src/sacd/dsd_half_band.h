// A half-band stage of the DSD-to-PCM converter: it halves the rate of each channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvo {

class DsdHalfBand {
 public:
  // `taps`: an odd number, symmetric, zero at every even distance from the centre but the centre.
  DsdHalfBand(std::span<const int32_t> taps, int channels);

  // Takes `count` new inputs of each channel and returns the number of outputs per channel, half
  // as many: output n is (the sum of tap k times the window's input k, oldest first,
  // + 2^31 - 1) / -2^31, truncated toward zero, over the last `taps` inputs up to input 2n + 1.
  // An odd input at the end is left out.
  size_t Run(const std::vector<std::vector<int32_t>>& in, size_t count);
  const std::vector<std::vector<int32_t>>& outputs() const { return outputs_; }
  size_t taps() const { return taps_.size(); }

 private:
  struct Tap {
    // Four times over, for the processor's 32-bit lanes (unaligned: the heap of a 32-bit program
    // aligns to 8 bytes only).
    std::array<uint32_t, 4> magnitude;
    size_t offset;  // In the even inputs, from the window's first.
  };

  // Per channel, the inputs at even and at odd places of the windows, apart: the side taps meet
  // only the even ones, the centre only odd ones. Each is kept as its value + 2^31 (the sign bit
  // flipped), which multiplies as an unsigned number.
  struct Channel {
    std::vector<uint32_t> even;
    std::vector<uint32_t> odd;
  };

  static Tap MakeTap(int32_t tap, size_t offset);
  void RunChannel(const Channel& channel, size_t outputs, int32_t* out) const;

  std::span<const int32_t> taps_;
  size_t centre_;
  // Positive taps, then negative ones, then the centre tap by itself.
  std::vector<Tap> positive_, negative_;
  Tap centre_multiplier_;
  int32_t centre_tap_;
  // What the offset of 2^31 in every input adds to a sum, modulo 2^64.
  uint64_t offset_sum_;
  std::vector<Channel> channels_;
  std::vector<std::vector<int32_t>> outputs_;
};

}  // namespace tarvo
