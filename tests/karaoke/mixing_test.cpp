#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "karaoke/input_level.h"
#include "karaoke/voice_mixer.h"

namespace tarvo {
namespace {

using Samples = std::vector<int16_t>;

constexpr size_t kSecond = VoiceMixer::kSampleRate * VoiceMixer::kChannels;

TEST(MixSamples, ApproachesFullScaleWithoutPassingIt) {
  EXPECT_EQ(MixSamples(16384, 16384), 24576);
  EXPECT_EQ(MixSamples(-16384, -16384), -24576);
  EXPECT_EQ(MixSamples(16384, -16384), 8192);
  EXPECT_EQ(MixSamples(32767, 32767), 32767);
  EXPECT_EQ(MixSamples(-32768, -32768), -32768);
}

class VoiceMixerTest : public testing::Test {
 protected:
  Samples written_;
  VoiceMixer mixer_{[this](VoiceMixer::Samples block) {
    written_.insert(written_.end(), block.begin(), block.end());
  }};
};

TEST_F(VoiceMixerTest, AVoiceWithoutAccompanimentFadesInOverItsFirstSecondOnly) {
  mixer_.AddVoice(Samples(2 * kSecond, 10000));
  EXPECT_TRUE(written_.empty());
  mixer_.Flush();
  ASSERT_EQ(written_.size(), 2 * kSecond);
  EXPECT_EQ(written_.front(), 0);
  EXPECT_GT(written_[kSecond / 2], 0);
  EXPECT_LT(written_[kSecond / 2], 10000);
  EXPECT_EQ(written_[kSecond], 10000);
  EXPECT_TRUE(std::ranges::is_sorted(written_));
}

TEST_F(VoiceMixerTest, BlocksLargerThanTheBuffersKeepTheVoiceAndTheNewestAccompaniment) {
  mixer_.AddVoice(Samples(17 * kSecond, 100));
  EXPECT_EQ(written_.size(), 2 * kSecond);
  mixer_.AddAccompaniment(Samples(kSecond, 5000));
  mixer_.AddAccompaniment(Samples(16 * kSecond, 200));
  mixer_.AddVoice(Samples(kSecond, 100));
  ASSERT_EQ(written_.size(), 17 * kSecond);
  mixer_.Flush();
  ASSERT_EQ(written_.size(), 18 * kSecond);
  EXPECT_EQ(std::ranges::count(written_, 300), 15 * kSecond);
  EXPECT_EQ(written_.back(), 100);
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
