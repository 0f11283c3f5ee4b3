// Karaoke recordings through the players: the singer's tone over a playing file of another, as
// ffmpeg finds them in the M4A file.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "support/rig.h"
#include "support/singing_observer.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Device;

// The voice and the song have different frequencies, so ToneLevel can measure each one separately
// in the mixed file.
constexpr double kVoiceHertz = 660;
constexpr double kVoiceLevel = 0.4;
constexpr double kAccompanimentHertz = 440;
constexpr double kAccompanimentLevel = 0.3;

// The volume scale is exponential: 0 percent gives 0 and 100 gives 1. At 70 it is (10^0.7 - 1) /
// 9, about 0.446, so the song of level 0.3 is expected in the recording at about 0.134.
double GainOfPercent(int percent) { return (std::pow(10.0, percent / 100.0) - 1) / 9; }

// The level and the frequency are written out again in the command, so they must change together
// with kAccompanimentLevel and kAccompanimentHertz. Thirty seconds leave enough sound for the test
// that seeks to 20 s and records on from there.
std::filesystem::path Accompaniment() {
  return Fixture("accompaniment.wav",
                 "ffmpeg -f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)':c=stereo:s=48000:d=30\" "
                 "-c:a pcm_s16le $OUT");
}

// Seconds from a player's position event.
double At(const PlayerEvent& event) { return static_cast<double>(event.value) / kSecond; }

class RecordingTest : public testing::TestWithParam<Generation> {
 protected:
  // Plays the accompaniment at `volume`, with the singer in the microphone, and monitors.
  void SetUp() override {
    player_->SetVolume(kVolume);
    player_->Open(Accompaniment());
    ASSERT_TRUE(player_->PlayWhenOpened());
    singing_->Create(observer_.get());
    ASSERT_TRUE(observer_->WaitFor({SingingEvent::kMicrophoneFound, true}));
    ASSERT_TRUE(observer_->WaitForState(kMonitoringStarted));
  }

  // Starts recording, and returns where the player was then.
  double StartRecording() {
    singing_->StartRecording(path_.c_str());
    EXPECT_TRUE(observer_->WaitForState(kRecordingStarted));
    // The position comes from the first event waited for after the recording has started, so it
    // can lie a little behind the true start. The length checks allow for that with their
    // tolerances.
    const auto now = player_->WaitFor(Event::kPosition);
    return now ? At(*now) : 0;
  }

  // Waits until the player is `seconds` further than `from`.
  double PlayOn(double from, double seconds) {
    // Positions are in units of kSecond, hence the conversion. The result is the position actually
    // reported rather than the one asked for, so callers compare the file with what was really
    // played. Zero means that no such event came.
    const auto now = player_->WaitForPosition(static_cast<int64_t>((from + seconds) * kSecond));
    return now ? At(*now) : 0;
  }

  // Both tones at their levels from the second second on, after a fade-in over the first, and the
  // length within what the events can tell.
  void ExpectRecording(double seconds) {
    const Sound file = Sound::Decode(path_);
    EXPECT_EQ(file.rate, 44100);
    EXPECT_EQ(file.channels, 2);
    EXPECT_NEAR(file.seconds(), seconds, 0.3);
    // Leaves out the fade-in of the first second and the last 0.2 s, so that the levels are
    // measured on steady sound only.
    const Sound settled = file.Slice(1.2, file.seconds() - 0.2);
    EXPECT_NEAR(settled.ToneLevel(kVoiceHertz), kVoiceLevel, 0.04);
    // Only the song is scaled by the player's volume; the voice above is expected at its full
    // level.
    EXPECT_NEAR(settled.ToneLevel(kAccompanimentHertz),
                kAccompanimentLevel * GainOfPercent(kVolume), 0.02);
    // A recording without a fade-in would have the voice at its settled level here already, and
    // would fail the limit of 70 percent.
    EXPECT_LT(file.Slice(0.05, 0.25).ToneLevel(kVoiceHertz), 0.7 * settled.ToneLevel(kVoiceHertz));
  }

  static constexpr int kVolume = 70;
  const Singer singer_{Sound::Tone(kVoiceHertz, 1, kVoiceLevel), kMicrophone};
  // An optional, so that a test can release the player and make another in its place. It must be
  // declared before singing_, which is queried from it; in the reverse order of destruction the
  // interface is then released before the player.
  std::optional<TestPlayer> player_{GetParam()};
  base::ComPtr<ISingingControl> singing_ = player_->Query<ISingingControl>();
  const base::ComPtr<SingingObserver> observer_ = MakeHostObject<SingingObserver>();
  const std::wstring path_ = (TempDir() / L"song.m4a").wstring();
};
INSTANTIATE_FOR_BOTH_GENERATIONS(RecordingTest);

TEST_P(RecordingTest, RealTimeIsCompleteAfterStopRecording) {
  const double from = StartRecording();
  const double to = PlayOn(from, 3);
  singing_->StopRecording();
  ASSERT_TRUE(observer_->WaitForState(kRecordingStopped));
  ASSERT_NO_FATAL_FAILURE(ExpectRecording(to - from));
  // Another recording replaces the file.
  const double again = StartRecording();
  // Asked for while a recording is running: the running one has to be reported as stopped before
  // the new one is reported as started.
  singing_->StartRecording(path_.c_str());
  EXPECT_TRUE(observer_->WaitForState(kRecordingStopped));
  EXPECT_TRUE(observer_->WaitForState(kRecordingStarted));
  PlayOn(again, 1.5);
  singing_->StopRecording();
  ASSERT_TRUE(observer_->WaitForState(kRecordingStopped));
  // The file holds only what came after the last start, about 1.5 s. Had the 3 s of the first
  // recording been kept, the limit would be exceeded.
  EXPECT_LT(Sound::Decode(path_).seconds(), 2.5);
}

TEST_P(RecordingTest, RealTimeIsCompleteAfterDestroyAndAfterReleasingThePlayer) {
  // The pass with Destroy comes first and uses the player of the fixture's own SetUp. The second
  // pass needs a fresh player with karaoke created on it, which it builds itself.
  for (const bool release_player : {false, true}) {
    SCOPED_TRACE(release_player ? "player released" : "Destroy");
    if (release_player) {
      singing_ = nullptr;  // It holds the player, which would outlive its host objects.
      player_.emplace(GetParam());
      singing_ = player_->Query<ISingingControl>();
      // The framework runs SetUp only once for each test, so the new player is opened, played and
      // monitored by calling it again.
      SetUp();
    }
    const double from = StartRecording();
    const double to = PlayOn(from, 2.5);
    if (release_player) {
      // The interface goes first here too; otherwise its reference would keep the player alive
      // through the reset, and nothing would end the recording.
      singing_ = nullptr;
      player_.reset();
    } else {
      singing_->Destroy();
    }
    // Complete on return.
    ASSERT_NO_FATAL_FAILURE(ExpectRecording(to - from));
    // Waited for only after the file has been decoded, so that the check above shows the file
    // complete when the call returned, not merely when the event arrived.
    EXPECT_TRUE(observer_->WaitForState(kRecordingStopped));
    observer_->ExpectNoMoreEvents();
  }
}

TEST_P(RecordingTest, RealTimeStartsAgainAfterASeek) {
  const double from = StartRecording();
  PlayOn(from, 1.5);
  player_->Seek(20 * kSecond);
  const auto after_seek = player_->WaitForPosition(20 * kSecond);
  ASSERT_TRUE(after_seek);
  // Counted from the first position after the seek, not from the start of the recording.
  const double to = PlayOn(At(*after_seek), 2.5);
  singing_->StopRecording();
  ASSERT_TRUE(observer_->WaitForState(kRecordingStopped));
  // Only what came after the seek, but the fade-in is not repeated.
  const Sound file = Sound::Decode(path_);
  // About 2.5 s are expected. If the 1.5 s from before the seek were still in the file, it would
  // be about 4 s long and miss the tolerance.
  EXPECT_NEAR(file.seconds(), to - At(*after_seek), 0.4);
  EXPECT_GT(file.Slice(0.05, 0.4).ToneLevel(kVoiceHertz), 0.8 * kVoiceLevel);
}

TEST_P(RecordingTest, RealTimeTheFileCarriesTheFromTag) {
  const double from = StartRecording();
  PlayOn(from, 1);
  singing_->StopRecording();
  ASSERT_TRUE(observer_->WaitForState(kRecordingStopped));
  // These ffprobe options print the bare value without its key or section lines. A search rather
  // than a comparison tolerates the newline at the end.
  const std::string tag = LinuxOutput(
      "ffprobe -v error -show_entries format_tags=FROM -of default=noprint_wrappers=1:nokey=1 " +
      Quoted(path_));
  EXPECT_NE(tag.find("塔沃K歌"), std::string::npos) << tag;
}

TEST(RecordingFormatsTest, RealTimeASongOfAnyFormatIsInTheMixAtItsLevel) {
  struct Case {
    const char* name;
    const char* channels;  // Of aevalsrc, which gives each channel its expression.
    const char* expressions;
    const char* codec;
  };
  constexpr const char* kTone = "0.3*sin(2*PI*440*t)";
  const std::string tone = kTone;
  const Case cases[] = {
      {"mono16.wav", "mono", kTone, "pcm_s16le"},
      {"stereo24.wav", "stereo", kTone, "pcm_s24le"},
      // The fronts carry the song; the centre and the rest stay silent.
      {"surround51.wav", "5.1", "", "pcm_s16le"},
  };
  // One player and one monitoring session serve all the formats, so each file after the first is
  // opened while monitoring goes on. No volume is set and no singer is made here, and the song is
  // expected at its full level.
  TestPlayer player(Generation::kSecond);
  const auto singing = player.Query<ISingingControl>();
  const auto observer = MakeHostObject<SingingObserver>();
  singing->Create(observer.get());
  ASSERT_TRUE(observer->WaitFor({SingingEvent::kMicrophoneFound, true}));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStarted));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty string selects the six expressions of 5.1, one for each channel, with the tone in
    // the first two only.
    const std::string expressions =
        *c.expressions ? std::string(c.expressions) : tone + "|" + tone + "|0|0|0|0";
    player.Open(Fixture(c.name, "ffmpeg -f lavfi -i \"aevalsrc='" + expressions + "':c=" +
                                    c.channels + ":s=44100:d=10\" -c:a " + c.codec + " $OUT"));
    ASSERT_TRUE(player.PlayWhenOpened());
    const std::wstring path = (TempDir() / (std::string(c.name) + ".m4a")).wstring();
    singing->StartRecording(path.c_str());
    ASSERT_TRUE(observer->WaitForState(kRecordingStarted));
    const auto now = player.WaitFor(Event::kPosition);
    ASSERT_TRUE(now);
    ASSERT_TRUE(player.WaitForPosition(now->value + 3 * kSecond));
    singing->StopRecording();
    ASSERT_TRUE(observer->WaitForState(kRecordingStopped));
    const Sound file = Sound::Decode(path);
    const Sound settled = file.Slice(1.2, file.seconds() - 0.2);
    // Each side is measured alone, so a song that reached only one of them would fail. The
    // tolerance is a tenth of the level, so a downmix that turned the fronts down noticeably would
    // fail as well.
    EXPECT_NEAR(settled.Channel(0).ToneLevel(kAccompanimentHertz), kAccompanimentLevel, 0.03);
    EXPECT_NEAR(settled.Channel(1).ToneLevel(kAccompanimentHertz), kAccompanimentLevel, 0.03);
  }
}
}  // namespace
}  // namespace tarvo::test
