#include "karaoke/voice_mixer.h"

#include <algorithm>
#include <vector>

#include "audio/volume.h"

namespace tarvo {
namespace {

// The fade-in takes a second: one percent of the volume curve per step of 10 ms.
constexpr std::size_t kFadeSteps = 100;
constexpr std::size_t kSamplesPerFadeStep = VoiceMixer::kSampleRate / 100 * VoiceMixer::kChannels;

std::vector<std::int16_t> TakeFront(std::deque<std::int16_t>& queue, std::size_t count) {
  std::vector<std::int16_t> front(queue.begin(), queue.begin() + count);
  queue.erase(queue.begin(), queue.begin() + count);
  return front;
}

std::size_t Excess(const std::deque<std::int16_t>& queue) {
  return queue.size() - std::min(queue.size(), VoiceMixer::kMaxPendingSamples);
}

}  // namespace

std::int16_t MixSamples(int voice, int accompaniment) {
  const int product = voice * accompaniment >> 15;
  const int mixed = voice + accompaniment + (voice < 0 && accompaniment < 0 ? product : -product);
  return static_cast<std::int16_t>(std::clamp(mixed, -32768, 32767));
}

void VoiceMixer::AddAccompaniment(Samples samples) {
  accompaniment_.insert(accompaniment_.end(), samples.begin(), samples.end());
  accompaniment_.erase(accompaniment_.begin(), accompaniment_.begin() + Excess(accompaniment_));
}

void VoiceMixer::AddVoice(Samples samples) {
  voice_.insert(voice_.end(), samples.begin(), samples.end());
  MixPending();
  DrainMic(Excess(voice_));
}

void VoiceMixer::Discard() {
  voice_.clear();
  accompaniment_.clear();
}

void VoiceMixer::Flush() {
  MixPending();
  DrainMic(voice_.size());
}

void VoiceMixer::MixPending() {
  const std::size_t count = std::min(voice_.size(), accompaniment_.size());
  std::vector<std::int16_t> mix = TakeFront(voice_, count);
  std::vector<std::int16_t> accompaniment = TakeFront(accompaniment_, count);
  ScalePcm16ByPercent(accompaniment_volume_, accompaniment.data(), static_cast<int>(count));
  std::ranges::transform(mix, accompaniment, mix.begin(), &MixSamples);
  WriteBlock(mix);
}

void VoiceMixer::DrainMic(std::size_t samples) {
  std::vector<std::int16_t> voice = TakeFront(voice_, samples);
  WriteBlock(voice);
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
