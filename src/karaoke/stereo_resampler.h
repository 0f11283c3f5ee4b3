#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SRC_STATE_tag;

namespace tarvo {

// Brings a stream of 16-bit stereo blocks to one sample rate, with libsamplerate.
class StereoResampler {
 public:
  explicit StereoResampler(unsigned target_rate) : target_rate_(target_rate) {}

  // Returns the block itself when it has the target rate already, and nothing when its rate is out
  // of the converter's range.
  std::vector<std::int16_t> Resample(std::vector<std::int16_t> samples, unsigned rate);

  // Forgets the blocks so far.
  void Reset() { converter_.reset(); }

 private:
  struct Deleter {
    void operator()(SRC_STATE_tag* converter) const;
  };

  const unsigned target_rate_;
  std::unique_ptr<SRC_STATE_tag, Deleter> converter_;
};

}  // namespace tarvo
