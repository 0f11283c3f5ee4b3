// Media with more than one audio stream.

#include <gmock/gmock.h>

#include "host/player/media.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Matroska with one Vorbis stream per tone, the first at 1000 Hz, the next 1000 Hz higher each.
std::filesystem::path StreamsFile(int streams) {
  std::string command = "ffmpeg";
  std::string maps;
  for (int i = 0; i < streams; ++i) {
    command += " -f lavfi -i sine=" + std::to_string(1000 * (i + 1)) + ":d=20";
    maps += " -map " + std::to_string(i);
  }
  return Fixture("streams" + std::to_string(streams) + ".mkv",
                 command + maps + " -c:a libvorbis -cues_to_front 1 $OUT");
}

// The tone that the tap has heard since it was last cleared, once it has heard `seconds`.
Sound Heard(TestPlayer& player, double seconds) {
  EXPECT_TRUE(WaitUntil([&] { return player.tap().sound().frames() > seconds * 44100; }));
  const TappedSound tapped = player.tap().sound();
  if (tapped.bits != 16) return {};
  return Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
}

class AudioStreamsTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(AudioStreamsTest);

TEST_P(AudioStreamsTest, PlaysOneOfTwoStreamsAndSwitchesOnRequest) {
  player_.Open(StreamsFile(2));
  ASSERT_TRUE(player_.PlayWhenOpened());
  Sound sound = Heard(player_, 0.5);
  EXPECT_GT(sound.ToneLevel(1000), 0.1);
  EXPECT_LT(sound.ToneLevel(2000), 0.01);

  player_.SetAudioTrack(1);
  // What was on its way before the switch may trail in.
  ASSERT_TRUE(WaitUntil([&] { return Heard(player_, 0).Last(0.2).ToneLevel(2000) > 0.1; }));
  player_.tap().Clear();
  sound = Heard(player_, 0.5);
  EXPECT_GT(sound.ToneLevel(2000), 0.1);
  EXPECT_LT(sound.ToneLevel(1000), 0.01);
}

TEST_P(AudioStreamsTest, AMappingSwapsTheFirstTwoStreams) {
  player_.Open(StreamsFile(2), {.audio_track_mapping = 1});
  ASSERT_TRUE(player_.PlayWhenOpened());
  const Sound sound = Heard(player_, 0.5);
  EXPECT_GT(sound.ToneLevel(2000), 0.1);
  EXPECT_LT(sound.ToneLevel(1000), 0.01);
}

TEST_P(AudioStreamsTest, RefusesThreeStreams) {
  player_.Open(StreamsFile(3));
  ASSERT_TRUE(player_.WaitFor(kStopped));
  if (GetParam() == Generation::kFirst) {
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kGeneralError, kStopped));
  } else {
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kGeneralError, kOpenFailed, kStopped));
    EXPECT_EQ(player_.events(kOpenFailed).at(0).value,
              static_cast<int64_t>(VFW_E_UNSUPPORTED_AUDIO));
  }
}

}  // namespace
}  // namespace tarvo::test
