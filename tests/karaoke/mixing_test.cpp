#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "karaoke/input_level.h"
#include "karaoke/stereo_pcm.h"
#include "karaoke/voice_mixer.h"

namespace tarvo {
namespace {

using Samples = std::vector<int16_t>;

constexpr size_t kSecond = VoiceMixer::kSampleRate * VoiceMixer::kChannels;
constexpr int kBlockFrames = 441;  // 10 ms.
constexpr int64_t kTicksPerBlock = 100'000;
constexpr int64_t kStart = 1'000'000'000;  // Any moment will do.

class VoiceMixerTest : public testing::Test {
 protected:
  Samples written_;
  VoiceMixer mixer_{[this](VoiceMixer::Samples block) {
    written_.insert(written_.end(), block.begin(), block.end());
  }};
};

// Accompaniment block k, heard from kStart + k blocks on, holds the value 10 (k + 1); the voice is
// silent, so the file shows which accompaniment lies under each voice frame.
struct AlignmentCase {
  const char* name;
  double voice_starts;       // Seconds after the accompaniment.
  int blocks_without_time;   // Of the accompaniment, before the graph ran.
  int voice_blocks_dropped;  // Ten from the 120th on, or -1.
  bool accompaniment_first;  // All of it arrives before the voice, as far ahead as a renderer.
};

class VoiceAlignmentTest : public VoiceMixerTest,
                           public testing::WithParamInterface<AlignmentCase> {};

TEST_P(VoiceAlignmentTest, TheVoiceLiesOverWhatWasHeardWhenItWasSung) {
  const AlignmentCase& c = GetParam();
  const auto add_accompaniment = [&](int k) {
    const int64_t heard_at =
        k < c.blocks_without_time ? VoiceMixer::kNoTime : kStart + k * kTicksPerBlock;
    mixer_.AddAccompaniment(Samples(2 * kBlockFrames, static_cast<int16_t>(10 * (k + 1))),
                            heard_at);
  };
  const int accompaniment_blocks = 400;
  if (c.accompaniment_first) {
    for (int k = 0; k < accompaniment_blocks; ++k) add_accompaniment(k);
  }
  const int64_t voice_start = kStart + std::llround(c.voice_starts * 1e7);
  const int voice_blocks = 250;
  for (int j = 0; j < voice_blocks; ++j) {
    // The accompaniment comes a block before it is heard, the voice a block after it was sung.
    if (!c.accompaniment_first) add_accompaniment(j + 1 + std::lround(c.voice_starts * 100));
    if (c.voice_blocks_dropped >= 0 && j >= c.voice_blocks_dropped &&
        j < c.voice_blocks_dropped + 10)
      continue;
    // The times are late by up to 20 ms, as from a device that reports its position a period at a
    // time; the first one by all of that.
    const int64_t late = (j + 4) % 5 * 50'000;
    mixer_.AddVoice(Samples(2 * kBlockFrames), voice_start + j * kTicksPerBlock + late);
  }
  mixer_.Flush();

  // One frame of the file for each frame sung, and where blocks went missing, a gap of their length
  // as the next block's time tells it; the lateness is taken up everywhere else.
  ASSERT_NEAR(written_.size() / 2, voice_blocks * kBlockFrames, 0.02 * VoiceMixer::kSampleRate);
  for (const double at : {1.055, 1.505, 2.055, 2.445}) {  // In the middle of a block.
    SCOPED_TRACE(at);
    const double heard = c.voice_starts + at;  // Seconds after the first accompaniment block.
    const int expected = heard < 0 ? 0 : 10 * (static_cast<int>(heard * 100) + 1);
    const size_t frame = static_cast<size_t>(at * VoiceMixer::kSampleRate);
    EXPECT_EQ(written_[2 * frame], written_[2 * frame + 1]);
    // After a gap, the file is as much longer as the time after the gap was late.
    const bool after_gap = c.voice_blocks_dropped >= 0 && at > 1.3;
    EXPECT_GE(written_[2 * frame], expected - (after_gap ? 20 : 0));
    EXPECT_LE(written_[2 * frame], expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceAlignmentTest,
                         testing::Values(AlignmentCase{"DuringPlayback", 0.7, 0, -1, true},
                                         AlignmentCase{"AsThePlayerDelivers", 0.3, 0, -1, false},
                                         AlignmentCase{"BeforeTheSong", -1.5, 0, -1, true},
                                         AlignmentCase{"PrerollWithoutTimes", 0.5, 30, -1, true},
                                         AlignmentCase{"MissingVoiceBlocks", 0.2, 0, 120, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceMixerTest, AVoiceWithoutAccompanimentFadesInOverItsFirstSecondOnly) {
  mixer_.AddVoice(Samples(2 * kSecond, 10000), kStart);
  mixer_.Flush();
  ASSERT_EQ(written_.size(), 2 * kSecond);
  EXPECT_EQ(written_.front(), 0);
  EXPECT_GT(written_[kSecond / 2], 0);
  EXPECT_LT(written_[kSecond / 2], 10000);
  EXPECT_EQ(written_[kSecond], 10000);
  EXPECT_TRUE(std::ranges::is_sorted(written_));
}

TEST_F(VoiceMixerTest, WithoutTimesTheTwoArePairedInTheOrderOfArrival) {
  mixer_.AddVoice(Samples(17 * kSecond, 100), VoiceMixer::kNoTime);
  // All but the limiter's look-ahead of what does not fit the 15 seconds is written unmixed.
  EXPECT_EQ(written_.size(), 2 * kSecond - 2 * PeakLimiter::kLookAheadFrames);
  mixer_.AddAccompaniment(Samples(kSecond, 5000), VoiceMixer::kNoTime);
  mixer_.AddAccompaniment(Samples(16 * kSecond, 200), VoiceMixer::kNoTime);
  mixer_.AddVoice(Samples(kSecond, 100), VoiceMixer::kNoTime);
  mixer_.Flush();
  ASSERT_EQ(written_.size(), 18 * kSecond);
  EXPECT_EQ(std::ranges::count(written_, 300), 15 * kSecond);
  EXPECT_EQ(written_.back(), 100);
}

// A tone that goes on from one block to the next.
Samples Tone(double hertz, double amplitude, size_t frames, size_t first = 0) {
  Samples samples;
  for (size_t i = first; i < first + frames; ++i) {
    const double phase = 2 * std::numbers::pi * hertz * static_cast<double>(i) / 44100;
    const auto sample = static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(phase)));
    samples.insert(samples.end(), {sample, sample});
  }
  return samples;
}

TEST_F(VoiceMixerTest, SoundThatFitsIsTheExactSum) {
  const Samples voice = Tone(660, 0.4, 2 * 44100), accompaniment = Tone(440, 0.3, 2 * 44100);
  mixer_.AddAccompaniment(accompaniment, kStart);
  mixer_.AddVoice(voice, kStart);
  mixer_.Flush();
  ASSERT_EQ(written_.size(), voice.size());
  for (size_t i = kSecond; i < voice.size(); ++i) {
    ASSERT_EQ(written_[i], voice[i] + accompaniment[i]) << i;
  }
}

TEST_F(VoiceMixerTest, ALoudSumIsMadeQuieterNotWrappedOrClipped) {
  const Samples voice = Tone(660, 1, 3 * 44100), accompaniment = Tone(440, 1, 3 * 44100);
  mixer_.AddAccompaniment(accompaniment, kStart);
  for (size_t at = 0; at < voice.size(); at += 2 * kBlockFrames) {
    mixer_.AddVoice(
        std::span(voice).subspan(at, std::min<size_t>(2 * kBlockFrames, voice.size() - at)),
        kStart + static_cast<int64_t>(at / 2 / kBlockFrames) * kTicksPerBlock);
  }
  mixer_.Flush();
  ASSERT_EQ(written_.size(), voice.size());
  // After the fade-in, every sample has the sign of the sum and the same share of it: one gain,
  // whatever the sum's size.
  double lowest = 1, highest = 0;
  for (size_t i = kSecond + kSecond / 10; i < voice.size(); ++i) {
    const int sum = voice[i] + accompaniment[i];
    if (std::abs(sum) < 2000) continue;
    const double gain = static_cast<double>(written_[i]) / sum;
    lowest = std::min(lowest, gain);
    highest = std::max(highest, gain);
  }
  EXPECT_GT(lowest, 0.45);
  EXPECT_LT(highest - lowest, 0.01 * highest);
  EXPECT_EQ(*std::ranges::max_element(written_), 32767);
}

TEST(StereoPcm, TurnsEachFormatOfThePlayerInto16BitStereo) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int bytes_per_sample, channels;
    Samples expected;
  };
  const Case cases[] = {
      {"8-bit mono", {0x80, 0xC0, 0x00}, 1, 1, {0, 0, 16384, 16384, -32768, -32768}},
      {"16-bit mono", {0x00, 0x40}, 2, 1, {16384, 16384}},
      {"24-bit stereo", {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, 3, 2, {16384, -16384}},
      {"32-bit stereo", {0, 0, 0, 0x40, 0, 0, 0, 0xC0}, 4, 2, {16384, -16384}},
      // FL FR FC LFE BL BR: the centre and the backs at -3 dB, the low frequencies left out.
      {"16-bit 5.1",
       {0x00, 0x10, 0x00, 0x20, 0x00, 0x10, 0x00, 0x7F, 0x00, 0x10, 0x00, 0x00},
       2,
       6,
       {9889, 11088}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = static_cast<int>(c.bytes.size()) / (c.bytes_per_sample * c.channels);
    EXPECT_EQ(ToStereo16(c.bytes.data(), frames, c.bytes_per_sample, c.channels), c.expected);
  }
  const uint8_t bytes[8] = {};
  EXPECT_EQ(ToStereo16(bytes, 1, 5, 1), std::nullopt);
  EXPECT_EQ(ToStereo16(bytes, 1, 2, 0), std::nullopt);
}

TEST(InputLevel, FollowsTheLoudestRunOfEightFrames) {
  Samples block(64, 0);
  EXPECT_EQ(ComputeInputLevel(block, 2), 0);
  std::fill_n(block.begin() + 16, 16, -3641);  // A ninth of full scale: log10(2).
  EXPECT_EQ(ComputeInputLevel(block, 2), 30);
  EXPECT_EQ(ComputeInputLevel(Samples(64, -32768), 2), 100);
  EXPECT_EQ(ComputeInputLevel(Samples(15, 32767), 2), 0);
}

}  // namespace
}  // namespace tarvo
