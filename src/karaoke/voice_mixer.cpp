#include "karaoke/voice_mixer.h"

#include <algorithm>
#include <cmath>

#include "audio/volume.h"

namespace tarvo {
namespace {

constexpr double kTicksPerFrame = 10'000'000.0 / VoiceMixer::kSampleRate;
constexpr std::size_t kMaxPendingFrames = VoiceMixer::kMaxPendingSamples / VoiceMixer::kChannels;

// The fade-in takes a second: one percent of the volume curve per step of 10 ms.
constexpr std::size_t kFadeSteps = 100;
constexpr std::size_t kSamplesPerFadeStep = VoiceMixer::kSampleRate / 100 * VoiceMixer::kChannels;

std::size_t FramesIn(double ticks) {
  return ticks > 0 ? static_cast<std::size_t>(std::llround(ticks / kTicksPerFrame)) : 0;
}

}  // namespace

void VoiceMixer::Track::Append(Samples block, int64_t time) {
  std::size_t overlap = 0;
  if (time != kNoTime && !front_time) {
    front_time = time - frames() * kTicksPerFrame;
  } else if (time != kNoTime) {
    const double gap = time - (*front_time + frames() * kTicksPerFrame);
    if (gap > kGap && frames() + FramesIn(gap) <= kMaxPendingFrames) {
      samples.insert(samples.end(), FramesIn(gap) * kChannels, 0);
    } else if (gap > kGap) {
      front_time = time - frames() * kTicksPerFrame;  // Too long a gap to fill: a fresh start.
    } else if (gap < -kGap) {
      overlap = std::min(FramesIn(-gap), block.size() / kChannels);
    } else {
      Redate(gap);
    }
    if (std::abs(gap) > kGap) deviations.clear();
  }
  samples.insert(samples.end(), block.begin() + overlap * kChannels, block.end());
}

void VoiceMixer::Track::Redate(double deviation) {
  // A device that reports its position a period at a time makes each time late by up to a period,
  // so the earliest of them is the nearest to the truth.
  deviations.push_back(deviation);
  if (deviations.size() > kDeviationsKept) deviations.pop_front();
  const double earliest = *std::ranges::min_element(deviations);
  if (deviations.size() < kDeviationsKept / 2 || std::abs(earliest) < kTolerance / 2) return;
  *front_time += earliest;
  deviations.clear();
}

std::size_t VoiceMixer::Track::Excess() const {
  return frames() - std::min(frames(), kMaxPendingFrames);
}

std::vector<std::int16_t> VoiceMixer::Track::TakeFront(std::size_t count) {
  const auto end = samples.begin() + count * kChannels;
  std::vector<std::int16_t> front(samples.begin(), end);
  samples.erase(samples.begin(), end);
  if (front_time) *front_time += count * kTicksPerFrame;
  return front;
}

void VoiceMixer::Track::Clear() {
  samples.clear();
  front_time.reset();
  deviations.clear();
}

void VoiceMixer::AddAccompaniment(Samples samples, int64_t heard_at) {
  accompaniment_.Append(samples, heard_at);
  accompaniment_.TakeFront(accompaniment_.Excess());
}

void VoiceMixer::AddVoice(Samples samples, int64_t sung_at) {
  voice_.Append(samples, sung_at);
  MixPending();
  Write(voice_.TakeFront(voice_.Excess()), {});
}

void VoiceMixer::Discard() {
  voice_.Clear();
  accompaniment_.Clear();
  limiter_.Reset();
}

void VoiceMixer::Flush() {
  MixPending();
  Write(voice_.TakeFront(voice_.frames()), {});
  std::vector<std::int16_t> rest = limiter_.Flush();
  WriteBlock(rest);
}

void VoiceMixer::MixPending() {
  while (voice_.frames() > 0) {
    const std::size_t voice = voice_.frames(), accompaniment = accompaniment_.frames();
    if (!voice_.front_time) {
      // Without times, in the order of arrival: the voice waits for its accompaniment.
      if (accompaniment == 0) return;
    } else if (!accompaniment_.front_time) {
      // The accompaniment that has come is not heard yet.
      return Write(voice_.TakeFront(voice), {});
    } else {
      // The two time lines are smooth already, so the frames line up exactly.
      const double ahead = *accompaniment_.front_time - *voice_.front_time;
      if (FramesIn(-ahead) > 0 && accompaniment > 0) {
        // Heard before this voice was sung.
        accompaniment_.TakeFront(std::min(accompaniment, FramesIn(-ahead)));
        continue;
      }
      if (FramesIn(ahead) > 0 || accompaniment == 0) {
        // Sung over silence.
        const std::size_t alone = accompaniment == 0 ? voice : FramesIn(ahead);
        Write(voice_.TakeFront(std::min(voice, alone)), {});
        continue;
      }
    }
    const std::size_t count = std::min(voice, accompaniment);
    std::vector<std::int16_t> mixed = accompaniment_.TakeFront(count);
    Write(voice_.TakeFront(count), mixed);
  }
}

void VoiceMixer::Write(std::span<const std::int16_t> voice, std::span<std::int16_t> accompaniment) {
  if (voice.empty()) return;
  ScalePcm16ByPercent(accompaniment_volume_, accompaniment.data(),
                      static_cast<int>(accompaniment.size()));
  std::vector<std::int32_t> sums(voice.begin(), voice.end());
  for (std::size_t i = 0; i < accompaniment.size(); ++i) sums[i] += accompaniment[i];
  std::vector<std::int16_t> block = limiter_.Process(sums);
  WriteBlock(block);
}

void VoiceMixer::WriteBlock(std::span<std::int16_t> block) {
  if (block.empty()) return;
  // Step by step, not block by block: a recording without accompaniment arrives as a single block.
  for (auto rest = block; !rest.empty() && samples_faded_in_ < kFadeSteps * kSamplesPerFadeStep;) {
    const std::size_t count =
        std::min(rest.size(), kSamplesPerFadeStep - samples_faded_in_ % kSamplesPerFadeStep);
    ScalePcm16ByPercent(static_cast<int>(samples_faded_in_ / kSamplesPerFadeStep), rest.data(),
                        static_cast<int>(count));
    samples_faded_in_ += count;
    rest = rest.subspan(count);
  }
  write_(block);
}

}  // namespace tarvo
