// The karaoke recording in time: a singer who repeats what the speaker plays (the sound server's
// loopback from the speaker into the microphone) sings a click track along with the song, and in
// the M4A each of the singer's clicks lies after the song's own by the loopback's delay, whenever
// the recording began.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/rig.h"
#include "support/singing_observer.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Device;

constexpr double kClickPeriod = 1.0;
constexpr double kThreshold = 0.1;
// What the voice may be off in the file from where it was sung against what was heard.
constexpr double kAllowed = 0.040;

std::filesystem::path ClickTrack() {
  return Fixture("click_track.wav",
                 "ffmpeg -f lavfi -i \"aevalsrc='0.5*sin(2*PI*2000*t)*lt(mod(t,1),0.003)':"
                 "c=stereo:s=44100:d=40\" -c:a pcm_s16le $OUT");
}

// When sound starts after a silence of at least 10 ms. A voice that lies on the song's click, up
// to 13 ms after it, makes one sound of the two that lasts longer than a click: the voice's click
// begins a click's length before its end.
std::vector<double> Onsets(const Sound& sound) {
  constexpr double kClickLength = 0.003;
  std::vector<double> onsets;
  double last_loud = -1;
  const auto split_last = [&] {
    if (!onsets.empty() && last_loud - onsets.back() > kClickLength + 0.0015) {
      onsets.push_back(last_loud - kClickLength);
    }
  };
  for (size_t frame = 0; frame < sound.frames(); ++frame) {
    const double time = static_cast<double>(frame) / sound.rate;
    for (int channel = 0; channel < sound.channels; ++channel) {
      if (std::abs(sound.samples[frame * sound.channels + channel]) < kThreshold) continue;
      if (time - last_loud > 0.010) {
        split_last();
        onsets.push_back(time);
      }
      last_loud = time;
    }
  }
  split_last();
  return onsets;
}

// The median time from each onset of `early` to the first onset of `late` that follows it within
// half a click period. Nothing when fewer than three clicks pair up.
std::optional<double> Delay(const std::vector<double>& early, const std::vector<double>& late) {
  std::vector<double> delays;
  for (const double onset : early) {
    const auto next = std::ranges::upper_bound(late, onset);
    if (next != late.end() && *next - onset < kClickPeriod / 2) delays.push_back(*next - onset);
  }
  if (delays.size() < 3) return std::nullopt;
  std::ranges::nth_element(delays, delays.begin() + delays.size() / 2);
  return delays[delays.size() / 2];
}

// In the file, the song's clicks and the singer's alternate: the first of each pair is the song's.
struct Judged {
  std::vector<double> song, voice;
  std::optional<double> delay;
  // Each onset, whose it was taken for and its peak, for reading a failure.
  std::string story;
};

Judged JudgeRecording(const Sound& file) {
  constexpr double kFrom = 1.2;
  Judged judged;
  const Sound judged_part = file.Slice(kFrom, file.seconds());
  for (const double onset : Onsets(judged_part)) {
    const bool follows_song = !judged.song.empty() && onset - judged.song.back() < kClickPeriod / 2;
    const bool voice =
        follows_song && (judged.voice.empty() || judged.voice.back() < judged.song.back());
    (voice ? judged.voice : judged.song).push_back(onset);
    char line[64];
    std::snprintf(line, sizeof line, "\n  %.4f s %s peak %.3f", kFrom + onset,
                  voice ? "voice" : "song", judged_part.Slice(onset, onset + 0.005).Peak());
    judged.story += line;
  }
  judged.delay = Delay(judged.song, judged.voice);
  return judged;
}

enum class Start { kBeforeTheOpen, kDuringPlayback, kAfterASeek };

class AlignmentTest : public testing::TestWithParam<Start> {
 protected:
  void StartRecording() {
    singing_->StartRecording(path_.c_str());
    ASSERT_TRUE(observer_->WaitFor({SingingEvent::kState, kRecordingStarted}));
  }

  void PlayOn(double seconds) {
    const auto now = player_.WaitFor(Event::kPosition);
    ASSERT_TRUE(now);
    ASSERT_TRUE(player_.WaitForPosition(now->value + static_cast<int64_t>(seconds * kSecond)));
  }

  const Loopback singer_{kSpeaker, kMicrophone};
  TestPlayer player_{Generation::kSecond};
  const base::ComPtr<ISingingControl> singing_ = player_.Query<ISingingControl>();
  const base::ComPtr<SingingObserver> observer_ = MakeHostObject<SingingObserver>();
  const std::wstring path_ = (TempDir() / L"song.m4a").wstring();
};

TEST_P(AlignmentTest, RealTimeTheVoiceLiesWhereItWasSungAgainstTheSong) {
  // The loopback's own delay, in the same run.
  const std::optional<double> loopback = singer_.MeasureDelay();
  ASSERT_TRUE(loopback);
  // The singer hears only the song, not the voice again.
  singing_->SetPlaybackMode(0);
  singing_->Create(observer_.get());
  ASSERT_TRUE(observer_->WaitFor({SingingEvent::kMicrophoneFound, true}));
  ASSERT_TRUE(observer_->WaitForState(kMonitoringStarted));
  Listener microphone(kMicrophone);
  if (GetParam() == Start::kBeforeTheOpen) {
    ASSERT_NO_FATAL_FAILURE(StartRecording());
  }
  player_.Open(ClickTrack());
  ASSERT_TRUE(player_.PlayWhenOpened());
  if (GetParam() != Start::kBeforeTheOpen) {
    ASSERT_NO_FATAL_FAILURE(PlayOn(1.5));
    ASSERT_NO_FATAL_FAILURE(StartRecording());
  }
  if (GetParam() == Start::kAfterASeek) {
    ASSERT_NO_FATAL_FAILURE(PlayOn(2));
    player_.Seek(20 * kSecond);
    ASSERT_TRUE(player_.WaitForPosition(20 * kSecond));
  }
  ASSERT_NO_FATAL_FAILURE(PlayOn(6));
  singing_->StopRecording();
  ASSERT_TRUE(observer_->WaitForState(kRecordingStopped));
  // What the microphone heard, for a failure that lacks the voice.
  std::string heard_by_microphone;
  const Sound heard = microphone.Heard();
  for (const double onset : Onsets(heard.Slice(heard.seconds() - 7, heard.seconds()))) {
    heard_by_microphone += " " + std::to_string(onset).substr(0, 6);
  }

  const Sound file = Sound::Decode(path_);
  const Judged judged = JudgeRecording(file);
  const std::optional<double> recorded = judged.delay;
  ASSERT_TRUE(recorded) << file.seconds() << " s recorded, peak " << file.Peak() << ", loopback "
                        << *loopback * 1000 << " ms, onsets:" << judged.story
                        << "\nthe microphone's onsets in its last 7 s:" << heard_by_microphone;
  std::printf("loopback %.1f ms, in the recording %.1f ms\n", *loopback * 1000, *recorded * 1000);
  EXPECT_NEAR(*recorded, *loopback, kAllowed) << "onsets:" << judged.story;
}

std::string NameOf(const testing::TestParamInfo<Start>& info) {
  constexpr const char* kNames[] = {"BeforeTheOpen", "DuringPlayback", "AfterASeek"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Starts, AlignmentTest,
                         testing::Values(Start::kBeforeTheOpen, Start::kDuringPlayback,
                                         Start::kAfterASeek),
                         NameOf);

}  // namespace
}  // namespace tarvo::test
