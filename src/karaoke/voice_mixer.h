#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <utility>

namespace tarvo {

// Pairs the singer's frames with the accompaniment's in the order of their arrival, mixes them and
// fades the result in. All sound is 16-bit stereo at kSampleRate. Used on one thread, except for
// the volume.
class VoiceMixer {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
  // How long either side waits for the other. Past that the oldest voice is written unmixed, and
  // the oldest accompaniment is dropped.
  static constexpr std::size_t kMaxPendingSamples = 15 * kSampleRate * kChannels;

  using Samples = std::span<const std::int16_t>;

  explicit VoiceMixer(std::function<void(Samples)> write) : write_(std::move(write)) {}

  void SetAccompanimentVolume(int percent) { accompaniment_volume_ = percent; }

  void AddAccompaniment(Samples samples);
  void AddVoice(Samples samples);

  // Drops what is pending. The fade-in is not repeated.
  void Discard();
  // Writes all of the voice, mixed as far as the accompaniment reaches.
  void Flush();

 private:
  void MixPending();
  void DrainMic(std::size_t samples);
  void WriteBlock(std::span<std::int16_t> block);

  const std::function<void(Samples)> write_;
  std::deque<std::int16_t> voice_;
  std::deque<std::int16_t> accompaniment_;
  std::atomic<int> accompaniment_volume_ = 100;
  std::size_t samples_faded_in_ = 0;
};

// The sum less the product, so that two loud samples approach full scale instead of passing it.
std::int16_t MixSamples(int voice, int accompaniment);

}  // namespace tarvo
