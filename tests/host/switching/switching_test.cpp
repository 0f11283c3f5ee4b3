// Switching between the audio streams of a medium, judged at the speaker.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

struct StreamFormat {
  int hertz;  // Of its tone.
  int rate;
  int channels;
};

// Matroska with one Vorbis stream per format, each a tone of its own, in that order.
std::filesystem::path StreamsFile(const std::vector<StreamFormat>& streams) {
  std::string name = "switch";
  std::string inputs;
  std::string maps;
  for (size_t i = 0; i < streams.size(); ++i) {
    const StreamFormat& s = streams[i];
    name += "_" + std::to_string(s.hertz) + "-" + std::to_string(s.rate) + "-" +
            std::to_string(s.channels);
    inputs += " -f lavfi -i \"sine=" + std::to_string(s.hertz) +
              ":d=30:r=" + std::to_string(s.rate) +
              ",aformat=channel_layouts=" + (s.channels == 1 ? "mono" : "stereo") + "\"";
    maps += " -map " + std::to_string(i);
  }
  return Fixture(name + ".mkv", "ffmpeg" + inputs + maps + " -c:a libvorbis -cues_to_front 1 $OUT");
}

// The tone alone is heard: neither the other stream's, nor this one played at half or double
// speed.
bool HearsOnly(const Sound& latest, int hertz, int other) {
  return latest.ToneLevel(hertz) > 0.05 && latest.ToneLevel(other) < 0.01 &&
         latest.ToneLevel(hertz * 2) < 0.01 && latest.ToneLevel(hertz / 2.0) < 0.01;
}

// Waits for the next position, and gives it.
int64_t NextPosition(TestPlayer& player) {
  const std::optional<PlayerEvent> position = player.WaitFor(kPosition);
  return position ? position->value : -1;
}

class SwitchingRealTimeTest : public testing::TestWithParam<Generation> {
 protected:
  Listener speaker_;
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(SwitchingRealTimeTest);

TEST_P(SwitchingRealTimeTest, AudioTrackChangesTheToneWhileThePositionRunsOn) {
  player_.Open(StreamsFile({{1000, 44100, 2}, {2000, 44100, 2}}));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(
      speaker_.WaitUntil([](const Sound& s) { return HearsOnly(s.Last(0.3), 1000, 2000); }));

  for (const auto& [track, hertz, other] : {std::tuple{1, 2000, 1000}, {0, 1000, 2000}}) {
    SCOPED_TRACE(track);
    const int64_t before = NextPosition(player_);
    player_.SetAudioTrack(track);
    EXPECT_TRUE(
        speaker_.WaitUntil([&](const Sound& s) { return HearsOnly(s.Last(0.3), hertz, other); }));
    // On from where it was: a switch neither stops nor rewinds the medium.
    const int64_t after = NextPosition(player_);
    EXPECT_GT(after, before);
    EXPECT_LT(after, before + 10 * kSecond);
    EXPECT_EQ(player_.states(), (std::vector<Event>{kOpening, kOpened, kPlaying}));
  }
}

TEST_P(SwitchingRealTimeTest, TheChosenStreamStaysChosenOverASeek) {
  player_.Open(StreamsFile({{1000, 44100, 2}, {2000, 44100, 2}}));
  ASSERT_TRUE(player_.PlayWhenOpened());
  player_.SetAudioTrack(1);
  ASSERT_TRUE(
      speaker_.WaitUntil([](const Sound& s) { return HearsOnly(s.Last(0.3), 2000, 1000); }));

  player_.Seek(20 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(20 * kSecond));
  speaker_.Forget();
  // The seek fades the sound out and in again: once it is back, it has been the chosen stream's
  // all the time.
  ASSERT_TRUE(speaker_.WaitUntil(
      [](const Sound& s) { return s.seconds() > 0.8 && HearsOnly(s.Last(0.3), 2000, 1000); }));
  EXPECT_LT(speaker_.Heard().ToneLevel(1000), 0.01);
  EXPECT_EQ(player_.states(), (std::vector<Event>{kOpening, kOpened, kPlaying}));
}

constexpr double kClickPeriod = 0.2;

// Two Vorbis streams, each a quiet tone of its own with a loud burst of it every 0.2 s, at the same
// times in both.
std::filesystem::path ClickTracksFile() {
  std::string inputs;
  for (const char* hertz : {"1000", "1500"}) {
    inputs += std::string(" -f lavfi -i \"aevalsrc='(0.25+0.65*lt(mod(t,0.2),0.004))*sin(2*PI*") +
              hertz + "*t)':c=stereo:s=44100:d=30\"";
  }
  return Fixture("click-tracks.mkv",
                 "ffmpeg" + inputs + " -map 0 -map 1 -c:a libvorbis -cues_to_front 1 $OUT");
}

// Where the bursts begin, in seconds.
std::vector<double> ClickTimes(const Sound& sound) {
  std::vector<double> times;
  const Sound left = sound.Channel(0);
  for (size_t i = 0; i < left.samples.size(); ++i) {
    if (std::abs(left.samples[i]) < 0.6) continue;
    const double time = static_cast<double>(i) / left.rate;
    if (times.empty() || time - times.back() > kClickPeriod / 2) times.push_back(time);
  }
  return times;
}

// The level of the tone at `hertz` in the channel, in each 10 ms (a whole number of its cycles).
double LevelIn(const Sound& channel, size_t first, size_t count, double hertz) {
  double real = 0;
  double imaginary = 0;
  for (size_t i = first; i < first + count && i < channel.samples.size(); ++i) {
    const double phase = 2 * std::numbers::pi * hertz * static_cast<double>(i) / channel.rate;
    real += channel.samples[i] * std::cos(phase);
    imaginary += channel.samples[i] * std::sin(phase);
  }
  return 2 * std::hypot(real, imaginary) / static_cast<double>(count);
}

// Where the sound turns from one stream's tone to the other's, in seconds.
std::vector<double> Joins(const Sound& sound) {
  const Sound left = sound.Channel(0);
  const size_t window = static_cast<size_t>(left.rate) / 100;
  std::vector<double> joins;
  int previous = 0;
  for (size_t first = 0; first + window <= left.samples.size(); first += window) {
    const double low = LevelIn(left, first, window, 1000);
    const double high = LevelIn(left, first, window, 1500);
    const int tone = low > 2 * high ? 1000 : high > 2 * low ? 1500 : 0;
    if (tone != 0 && previous != 0 && tone != previous) {
      joins.push_back(static_cast<double>(first) / left.rate);
    }
    if (tone != 0) previous = tone;
  }
  return joins;
}

// A switch takes effect once the renderer has played what it held: the sound goes on without a
// gap where the streams join, and on the same timeline, so the bursts keep their beat across five
// switches. The way to the speaker may put in a dropout of its own anywhere, which delays the
// sound after it: the beat is judged less the silence between two bursts.
TEST_P(SwitchingRealTimeTest, SwitchesWithoutAGapOrAStepInTheTimeline) {
  player_.Open(ClickTracksFile());
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(
      speaker_.WaitUntil([](const Sound& s) { return HearsOnly(s.Last(0.3), 1000, 1500); }));
  speaker_.Forget();
  for (int i = 1; i <= 5; ++i) {
    const int hertz = i % 2 == 0 ? 1000 : 1500;
    player_.SetAudioTrack(i % 2);
    ASSERT_TRUE(speaker_.WaitUntil(
        [&](const Sound& s) { return HearsOnly(s.Last(0.3), hertz, 2500 - hertz); }));
    speaker_.Record(0.4);
  }
  const Sound heard = speaker_.Heard();
  const std::vector<double> joins = Joins(heard);
  EXPECT_EQ(joins.size(), 5u);
  for (const double join : joins) {
    EXPECT_LT(heard.Slice(join - 0.03, join + 0.03).LongestSilence(0.01), 0.002) << join;
  }
  const std::vector<double> clicks = ClickTimes(heard);
  ASSERT_GT(clicks.size(), 15u);
  double worst = 0;
  for (size_t i = 1; i < clicks.size(); ++i) {
    const double silence = heard.Slice(clicks[i - 1], clicks[i]).SilentSeconds(0.01, 0.001);
    worst = std::max(worst, std::abs(clicks[i] - clicks[i - 1] - silence - kClickPeriod));
  }
  EXPECT_LT(worst, 0.003);
}

// Each stream keeps its own rate and channels: the output is made for the first, and what the
// other stream brings is converted to it.
class SwitchingFormatsRealTimeTest
    : public testing::TestWithParam<std::tuple<Generation, StreamFormat, StreamFormat>> {
 protected:
  Listener speaker_;
  TestPlayer player_{std::get<0>(GetParam())};
};

std::string FormatsName(
    const testing::TestParamInfo<SwitchingFormatsRealTimeTest::ParamType>& info) {
  const StreamFormat& first = std::get<1>(info.param);
  const StreamFormat& second = std::get<2>(info.param);
  return testing::PrintToString(std::get<0>(info.param)) + "_" + std::to_string(first.rate) + "x" +
         std::to_string(first.channels) + "_to_" + std::to_string(second.rate) + "x" +
         std::to_string(second.channels);
}

INSTANTIATE_TEST_SUITE_P(
    , SwitchingFormatsRealTimeTest,
    testing::Combine(testing::Values(Generation::kFirst, Generation::kSecond),
                     testing::Values(StreamFormat{1000, 44100, 2}, StreamFormat{1000, 22050, 1}),
                     testing::Values(StreamFormat{3000, 48000, 2}, StreamFormat{3000, 22050, 1},
                                     StreamFormat{3000, 11025, 2})),
    FormatsName);

TEST_P(SwitchingFormatsRealTimeTest, EachStreamPlaysAtItsOwnSpeed) {
  const auto& [generation, first, second] = GetParam();
  player_.Open(StreamsFile({first, second}));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(speaker_.WaitUntil(
      [&](const Sound& s) { return HearsOnly(s.Last(0.3), first.hertz, second.hertz); }));

  player_.SetAudioTrack(1);
  EXPECT_TRUE(speaker_.WaitUntil(
      [&](const Sound& s) { return HearsOnly(s.Last(0.3), second.hertz, first.hertz); }));
  // Long enough to tell a steady tone from a burst: half a second of it, all of it right.
  speaker_.Forget();
  Sound heard = speaker_.Record(0.5);
  EXPECT_TRUE(HearsOnly(heard, second.hertz, first.hertz));
  EXPECT_LT(heard.LongestSilence(), 0.1);

  player_.SetAudioTrack(0);
  EXPECT_TRUE(speaker_.WaitUntil(
      [&](const Sound& s) { return HearsOnly(s.Last(0.3), first.hertz, second.hertz); }));
  EXPECT_EQ(player_.states(), (std::vector<Event>{kOpening, kOpened, kPlaying}));
}

}  // namespace
}  // namespace tarvo::test
