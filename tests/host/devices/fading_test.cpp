// Fades of play, pause, stop and seek, shown on a stand-in for the DirectSound renderer that keeps
// a log of the volumes that it is given and of what the graph tells it, and heard at the speaker
// through the system's own DirectSound renderer.

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>

#include "modules/stand_in_renderer/stand_in_renderer.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr long kSilence = -10000;
// The points of a fade, in millibels: a fade-in passes them upwards and ends at the volume, a
// fade-out from full volume passes them downwards from the last and ends in silence.
constexpr long kUp[] = {-2000, -1398, -1046, -796, -602, -444, -310, -194, -92, 0};
constexpr long kDown[] = {-92, -194, -310, -444, -602, -796, -1046, -1398, kSilence};

// The renderer's log, read from the file that it appends to.
class RendererLog {
 public:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(ReadText(kFadingLogFile));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // What came after the lines seen at the last Mark.
  std::vector<std::string> SinceMark() const {
    std::vector<std::string> lines = Lines();
    lines.erase(lines.begin(), lines.begin() + std::min(mark_, lines.size()));
    return lines;
  }
  void Mark() { mark_ = Lines().size(); }
  // Waits for a line after the mark.
  [[nodiscard]] bool WaitFor(const std::string& line) const {
    return WaitUntil([&] { return std::ranges::count(SinceMark(), line) > 0; });
  }
  [[nodiscard]] bool WaitForVolume(long volume) const {
    return WaitFor("volume " + std::to_string(volume));
  }

 private:
  size_t mark_ = 0;
};

// The volumes in `lines`, up to the first line that is not a volume, from `from` on.
std::vector<long> Volumes(const std::vector<std::string>& lines, size_t from = 0) {
  std::vector<long> volumes;
  for (size_t i = from; i < lines.size() && lines[i].starts_with("volume "); ++i)
    volumes.push_back(std::stol(lines[i].substr(7)));
  return volumes;
}

// The volumes at the end of `lines`.
std::vector<long> TrailingVolumes(const std::vector<std::string>& lines) {
  size_t from = lines.size();
  while (from > 0 && lines[from - 1].starts_with("volume ")) --from;
  return Volumes(lines, from);
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
  return std::find(lines.begin() + std::min(from, lines.size()), lines.end(), line) - lines.begin();
}

std::filesystem::path LongFile() {
  return Fixture("fading-tone.wav", "ffmpeg -v error -f lavfi -i sine=1000:d=30 -ac 2 $OUT");
}

class FadingTest : public testing::TestWithParam<Generation> {
 protected:
  FadingTest() {
    RegisterAudioRenderer(kFadingRendererClass, L"stand_in_renderer.dll", kFadingDeviceName);
  }
  // Plays until the fade-in has ended, and marks the log there.
  void PlayFadedIn(TestPlayer& player) {
    ASSERT_TRUE(player.SelectOutputDevice(kFadingDeviceName));
    player.Open(LongFile());
    ASSERT_TRUE(player.WaitFor(kOpened));
    log_.Mark();
    player.Play();
    ASSERT_TRUE(log_.WaitForVolume(0));
    log_.Mark();
  }

  RendererLog log_;
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(FadingTest);

TEST_P(FadingTest, PlayRaisesTheVolumeFromSilenceAlongTheTable) {
  PlayFadedIn(player_);
  player_.Stop();
  ASSERT_TRUE(log_.WaitFor("stop"));
  // Silence is put before the graph runs; then the steps, the first of which may come before the
  // graph has reached the renderer.
  const std::vector<std::string> lines = log_.Lines();
  const size_t silence = IndexOf(lines, "volume -10000");
  EXPECT_LT(silence, IndexOf(lines, "run"));
  std::vector<long> volumes;
  for (size_t i = silence + 1; i < lines.size(); ++i) {
    if (lines[i].starts_with("volume ")) volumes.push_back(std::stol(lines[i].substr(7)));
  }
  ASSERT_GE(volumes.size(), std::size(kUp));
  EXPECT_THAT(std::span(volumes).first(std::size(kUp)), ElementsAreArray(kUp));
}

TEST_P(FadingTest, PauseAndStopFadeOutAndThenAct) {
  PlayFadedIn(player_);
  player_.Pause();
  ASSERT_TRUE(log_.WaitFor("pause"));
  std::vector<std::string> lines = log_.SinceMark();
  EXPECT_THAT(Volumes(lines), ElementsAreArray(kDown));
  EXPECT_EQ(IndexOf(lines, "pause"), std::size(kDown));

  // Playing on fades in again, and a stop fades out before it reaches the graph, though the player
  // has let go of the graph by then.
  log_.Mark();
  player_.Play();
  ASSERT_TRUE(log_.WaitForVolume(0));
  log_.Mark();
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  ASSERT_TRUE(log_.WaitFor("stop"));
  lines = log_.SinceMark();
  EXPECT_THAT(Volumes(lines), ElementsAreArray(kDown));
  EXPECT_LT(IndexOf(lines, "stop"), lines.size());
}

// Only lower bounds, which a slow machine cannot break: by default a fade-in takes 9 steps of
// 60 ms and a fade-out 8 steps before its silence.
TEST_P(FadingTest, FadesTakeTheDurationsSetButNoLessThanTheDefault) {
  using std::chrono::steady_clock;
  player_.Config([](auto& config) { config.SetFadeDurations(300, 1200); });
  ASSERT_TRUE(player_.SelectOutputDevice(kFadingDeviceName));
  player_.Open(LongFile());
  ASSERT_TRUE(player_.WaitFor(kOpened));

  log_.Mark();
  steady_clock::time_point begin = steady_clock::now();
  player_.Play();
  ASSERT_TRUE(log_.WaitForVolume(0));
  // 300 ms would have made steps of 40 ms, the shortest there are.
  EXPECT_GE(steady_clock::now() - begin, std::chrono::milliseconds(9 * 60));

  log_.Mark();
  begin = steady_clock::now();
  player_.Pause();
  ASSERT_TRUE(log_.WaitFor("pause"));
  EXPECT_GE(steady_clock::now() - begin, std::chrono::milliseconds(8 * 120));
  EXPECT_THAT(Volumes(log_.SinceMark()), ElementsAreArray(kDown));
}

TEST_P(FadingTest, ASeekFadesOutSeeksAndFadesBackIn) {
  PlayFadedIn(player_);
  player_.Seek(20 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(20 * kSecond));
  ASSERT_TRUE(log_.WaitForVolume(0));
  const std::vector<std::string> lines = log_.SinceMark();
  EXPECT_THAT(Volumes(lines), ElementsAreArray(kDown));
  EXPECT_GT(IndexOf(lines, "flush"), std::size(kDown) - 1);
  EXPECT_LT(IndexOf(lines, "flush"), lines.size());
  EXPECT_THAT(TrailingVolumes(lines), ElementsAreArray(kUp));
}

TEST_P(FadingTest, TwoSeeksInQuickSuccessionPerformOnlyTheSecond) {
  PlayFadedIn(player_);
  player_.Seek(5 * kSecond);
  player_.Seek(20 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(20 * kSecond));
  ASSERT_TRUE(log_.WaitForVolume(0));
  // The position reported meanwhile is where the seek goes, so nothing tells of the first one but
  // a flush.
  EXPECT_EQ(std::ranges::count(log_.SinceMark(), "flush"), 1);
}

TEST_P(FadingTest, APauseDuringAFadeInFadesOutFromWhereItWas) {
  ASSERT_TRUE(player_.SelectOutputDevice(kFadingDeviceName));
  player_.Open(LongFile());
  ASSERT_TRUE(player_.WaitFor(kOpened));
  log_.Mark();
  player_.Play();
  ASSERT_TRUE(log_.WaitForVolume(-444));
  log_.Mark();
  player_.Pause();
  ASSERT_TRUE(log_.WaitFor("pause"));
  const std::vector<std::string> lines = log_.SinceMark();
  const std::vector<long> volumes = Volumes(lines);
  ASSERT_GE(volumes.size(), 5u);
  EXPECT_EQ(volumes.back(), kSilence);
  ASSERT_GT(lines.size(), volumes.size());
  EXPECT_EQ(lines[volumes.size()], "pause");
  // On up to a point below full volume, then down from there.
  const auto peak = std::ranges::max_element(volumes);
  EXPECT_LT(*peak, 0);
  EXPECT_TRUE(std::is_sorted(volumes.begin(), peak + 1));
  EXPECT_TRUE(std::is_sorted(peak, volumes.end(), std::greater<>()));
}

TEST_P(FadingTest, ASeekDuringAPauseFadeOutPausesAtOnceAndStillSeeks) {
  PlayFadedIn(player_);
  player_.Pause();
  ASSERT_TRUE(log_.WaitForVolume(-194));
  player_.Seek(20 * kSecond);
  ASSERT_TRUE(log_.WaitFor("flush"));
  ASSERT_TRUE(log_.WaitForVolume(0));
  const std::vector<std::string> lines = log_.SinceMark();
  const size_t pause = IndexOf(lines, "pause");
  const size_t flush = IndexOf(lines, "flush");
  EXPECT_LT(pause, flush);
  // The pause came before the fade-out had ended.
  EXPECT_LT(std::ranges::count(std::span(lines).first(pause), "volume -10000"), 1);
  EXPECT_THAT(TrailingVolumes(lines), ElementsAreArray(kUp));
  EXPECT_EQ(IndexOf(lines, "run"), lines.size());  // Still paused.
}

TEST_P(FadingTest, AVolumeSetDuringAFadeInEndsItThere) {
  ASSERT_TRUE(player_.SelectOutputDevice(kFadingDeviceName));
  player_.Open(LongFile());
  ASSERT_TRUE(player_.WaitFor(kOpened));
  log_.Mark();
  player_.Play();
  ASSERT_TRUE(log_.WaitForVolume(-1398));
  player_.SetVolume(50);
  ASSERT_TRUE(log_.WaitForVolume(-602));
  PumpFor(std::chrono::milliseconds(400));
  const std::vector<long> volumes = Volumes(log_.SinceMark(), IndexOf(log_.SinceMark(), "run") + 1);
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes.back(), -602);
  EXPECT_EQ(std::ranges::count(volumes, 0), 0);
}

TEST_P(FadingTest, TheEndOfTheStreamStopsWithoutAFade) {
  ASSERT_TRUE(player_.SelectOutputDevice(kFadingDeviceName));
  player_.Open(
      Fixture("fading-short.wav", "ffmpeg -v error -f lavfi -i sine=1000:d=1.5 -ac 2 $OUT"));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  log_.Mark();
  player_.Play();
  ASSERT_TRUE(log_.WaitForVolume(0));
  log_.Mark();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
  ASSERT_TRUE(log_.WaitFor("stop"));
  const std::vector<std::string> lines = log_.SinceMark();
  EXPECT_THAT(Volumes(lines), testing::IsEmpty());
}

TEST_P(FadingTest, DestroyingAnotherPlayerLeavesThisOnesFades) {
  {
    TestPlayer other(GetParam());
    PlayFadedIn(other);
    other.Destroy();
  }
  log_.Mark();
  PlayFadedIn(player_);
  player_.Pause();
  ASSERT_TRUE(log_.WaitFor("pause"));
  EXPECT_THAT(Volumes(log_.SinceMark()), ElementsAreArray(kDown));
}

// The tone's amplitude in each 10 ms of `sound`.
std::vector<double> Envelope(const Sound& sound) {
  constexpr double kWindow = 0.01;
  std::vector<double> levels;
  for (double at = 0; at + kWindow <= sound.seconds(); at += kWindow) {
    levels.push_back(sound.Slice(at, at + kWindow).Rms() * std::sqrt(2.0));
  }
  return levels;
}

// How long the level takes to pass from 5 % to 95 % of `full` (or back), in seconds: from the
// last window on the near side of the ramp's start to the first on the far side of its end.
double RampSeconds(const std::vector<double>& levels, double full, bool rising) {
  const std::function<bool(double)> quiet = [&](double level) { return level < 0.05 * full; };
  const std::function<bool(double)> loud = [&](double level) { return level > 0.95 * full; };
  const auto& begins = rising ? quiet : loud;
  const auto& ends = rising ? loud : quiet;
  const auto end = std::ranges::find_if(levels, ends);
  auto begin = end;
  while (begin != levels.begin() && !begins(*(begin - 1))) --begin;
  return 0.01 * static_cast<double>(end - begin);
}

// Wine's DirectSound renderer gives no focus window; it is faded all the same.
class SystemRendererFadingTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(SystemRendererFadingTest);

TEST_P(SystemRendererFadingTest, RealTimeAPausedAndResumedToneFadesOutAndInAtTheSpeaker) {
  // 8 steps of 60 ms down to silence, 9 up to the volume; the speaker may round a step off.
  constexpr double kShortestFade = 0.4;
  // Now and then, on a busy machine, the resumed sound is heard only from the fade-in's third or
  // fourth step on, about 170 ms in: 0.37 s of its 0.54 s. So it is too when every step is taken
  // after the graph runs, so no step is lost before the renderer plays.
  constexpr double kShortestFadeIn = 0.3;
  Listener speaker;
  player_.Open(LongFile());
  ASSERT_TRUE(player_.PlayWhenOpened());
  // The fade-in has ended when the level holds for a second.
  double full = 0;
  const auto steady = [&](const Sound& heard) {
    if (heard.seconds() < 1) return false;
    full = heard.Last(0.3).ToneLevel(1000);
    return full > 0.05 &&
           std::abs(heard.Last(1).Slice(0, 0.3).ToneLevel(1000) - full) < 0.01 * full;
  };
  ASSERT_TRUE(speaker.WaitUntil(steady));

  speaker.Forget();
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));
  ASSERT_TRUE(speaker.WaitForSilence());
  EXPECT_GE(RampSeconds(Envelope(speaker.Heard()), full, /*rising=*/false), kShortestFade);

  speaker.Forget();
  player_.Play();
  ASSERT_TRUE(speaker.WaitUntil(steady));
  EXPECT_GE(RampSeconds(Envelope(speaker.Heard()), full, /*rising=*/true), kShortestFadeIn);
}

}  // namespace
}  // namespace tarvo::test
