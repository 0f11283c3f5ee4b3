#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "karaoke/peak_limiter.h"

namespace tarvo {

// Lays the singer's voice over the accompaniment that the singer heard while singing it, mixes the
// two and fades the result in. Each block comes with the moment, on base::NowInTicks' time line, of
// its first frame: when it was sung, or when it is heard. The voice sets the pace of the file: each
// voice block is written as it comes, over the accompaniment heard at the same moments, or over
// silence where none was heard. All sound is 16-bit stereo at kSampleRate. Used on one thread,
// except for the volume.
class VoiceMixer {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
  // How long either side waits for the other. Past that the oldest voice is written unmixed, and
  // the oldest accompaniment is dropped.
  static constexpr std::size_t kMaxPendingSamples = 15 * kSampleRate * kChannels;
  // The time of a block that follows the one before it without a gap, whenever that was.
  static constexpr int64_t kNoTime = 0;
  // How far a block's time may stray from the end of the blocks before it, in 100 ns, before the
  // mixer takes it for a gap in the sound, or for sound that overlaps, and leaves the gap or drops
  // what overlaps. Less is taken for the wavering of the devices' positions; the earliest over
  // the last second moves the track's times when it lies more than half of kTolerance off.
  static constexpr int64_t kGap = 600'000;
  static constexpr int64_t kTolerance = 100'000;

  using Samples = std::span<const std::int16_t>;

  explicit VoiceMixer(std::function<void(Samples)> write) : write_(std::move(write)) {}

  void SetAccompanimentVolume(int percent) { accompaniment_volume_ = percent; }

  void AddAccompaniment(Samples samples, int64_t heard_at);
  void AddVoice(Samples samples, int64_t sung_at);

  // Drops what is pending. The fade-in is not repeated.
  void Discard();
  // Writes what is still held back.
  void Flush();

 private:
  // Sound in a queue, with the time of its front frame once that is known.
  struct Track {
    std::size_t frames() const { return samples.size() / kChannels; }
    // Frames beyond kMaxPendingSamples.
    std::size_t Excess() const;
    void Append(Samples block, int64_t time);
    void Redate(double deviation);
    std::vector<std::int16_t> TakeFront(std::size_t count);
    void Clear();

    static constexpr std::size_t kDeviationsKept = 100;

    std::deque<std::int16_t> samples;
    std::optional<double> front_time;
    std::deque<double> deviations;  // Of the latest blocks' times from the track's.
  };

  void MixPending();
  void Write(std::span<const std::int16_t> voice, std::span<std::int16_t> accompaniment);
  void WriteBlock(std::span<std::int16_t> block);

  const std::function<void(Samples)> write_;
  Track voice_;
  Track accompaniment_;
  PeakLimiter limiter_;
  std::atomic<int> accompaniment_volume_ = 100;
  std::size_t samples_faded_in_ = 0;
};

}  // namespace tarvo
