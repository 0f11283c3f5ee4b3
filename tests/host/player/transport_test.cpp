// The events that open, play, pause, seek and stop raise, and the sound that they deliver.

#include <gmock/gmock.h>

#include "host/player/media.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// The rate of the files from ToneFile and StaircaseFile. Their sound is 16-bit stereo, 4 bytes a
// frame, so bytes / 4.0 / kRate gives seconds: 176,400 bytes are 1 s.
constexpr int kRate = 44100;

Sound ToSound(const TappedSound& tapped) {
  return Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
}

class TransportTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(TransportTest);

TEST_P(TransportTest, PlaysWaveAndThenMp3ToTheirEnds) {
  // One player plays both files in turn. The exact list of states must hold in the second round
  // too, so nothing of the first file may linger in it.
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    const Sound sound = ToSound(player_.PlayToEnd(ToneFile(format, 1)));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(sound.seconds(), 1, 0.1);
    EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.03);
  }
}

TEST_P(TransportTest, ReportsTheFormatOnceOpened) {
  player_.Open(ToneFile("wav", 1));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  const MediaInfoBlock info = player_.GetMediaInfo();
  EXPECT_EQ(info.bits_per_sample, 16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.sample_rate, kRate);
  // In thousands of bits per second, rounded down: 44100 * 16 * 2 = 1,411,200.
  EXPECT_EQ(info.bit_rate, 1411);
  EXPECT_FALSE(info.is_float);
  EXPECT_EQ(info.duration, kSecond);

  player_.Open(Fixture("float.wav", "sox -n -r 8000 -e float -b 32 $OUT synth 1 sine 440"));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  EXPECT_TRUE(player_.GetMediaInfo().is_float);
}

TEST_P(TransportTest, PausesResumesAndStopsInOrder) {
  // Two minutes long, so that the end of the file cannot come between the commands and add a state
  // of its own.
  player_.Open(ToneFile("mp3", 120));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(200 * kMillisecond));
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));

  // Taken once the pause is confirmed. The same count after 200 ms of pumping shows that a paused
  // player reports no positions.
  const std::vector<PlayerEvent> positions = player_.events(kPosition);
  EXPECT_TRUE(std::ranges::is_sorted(positions, {}, &PlayerEvent::value));
  PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(player_.events(kPosition).size(), positions.size());

  player_.Play();
  // Measured from the last position before the pause, so the wait needs real progress after the
  // resume and cannot be met by what was reported earlier.
  ASSERT_TRUE(player_.WaitForPosition(positions.back().value + 100 * kMillisecond));
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));

  // There is nothing left to play, pause or seek in.
  const size_t events_at_stop = player_.events().size();
  player_.Play();
  player_.Seek(kSecond);
  player_.Pause();
  // Of these four commands only this one shows in the states, as the second kStopped at the end of
  // the list.
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  EXPECT_THAT(player_.states(),
              ElementsAre(kOpening, kOpened, kPlaying, kPaused, kPlaying, kStopped, kStopped));
  // The first generation resets the position ahead of each stop.
  EXPECT_EQ(player_.events().size() - events_at_stop, player_.first() ? 2u : 1u);
}

TEST_P(TransportTest, SeeksWhilePausedAndPlaysOnFromThere) {
  player_.Open(StaircaseFile("wav", 4));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  // Second 3, counted from 0, is the last of the file and sounds at 400 + 200 * 3 = 1000 Hz.
  player_.Seek(3 * kSecond);
  EXPECT_EQ(player_.WaitFor(kPosition).value().value, 3 * kSecond);
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));

  const TappedSound tapped = player_.tap().sound();
  const Sound all = ToSound(tapped);
  // Only what came after the tap's last reset counts, which leaves out anything delivered before
  // the seek. From 3 s in a file of 4 s, 1 s remains.
  const double after_seek = (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate;
  EXPECT_NEAR(after_seek, 1, 0.01);
  EXPECT_NEAR(all.Last(after_seek).ToneLevel(1000), kToneAmplitude, 0.01);
}

TEST_P(TransportTest, PlaysARangeAndCountsFromItsStart) {
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    // The range holds just the third second of the file, at 400 + 200 * 2 = 800 Hz. A neighbouring
    // second would sound at 600 or 1000 Hz.
    player_.Open(StaircaseFile(format, 4), {.start = 2 * kSecond, .end = 3 * kSecond});
    ASSERT_TRUE(player_.WaitFor(kOpened));
    EXPECT_EQ(player_.GetMediaInfo().duration, kSecond);
    // Positions count from the start of the range: 0 here is 2 s into the file, and the event must
    // say 0 too.
    player_.Seek(0);
    EXPECT_EQ(player_.WaitFor(kPosition).value().value, 0);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));

    const TappedSound tapped = player_.tap().sound();
    const double played = (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate;
    EXPECT_NEAR(played, 1, 0.15);
    EXPECT_NEAR(ToSound(tapped).Last(played).ToneLevel(800), kToneAmplitude, 0.03);
  }
}

TEST_P(TransportTest, ARangeWithoutAnEndPlaysToTheEnd) {
  // Both 0 and -1 stand for no end, so the last second of the file plays, at 1000 Hz.
  for (const int64_t end : {0, -1}) {
    const Sound sound =
        ToSound(player_.PlayToEnd(StaircaseFile("wav", 4), {.start = 3 * kSecond, .end = end}));
    EXPECT_NEAR(sound.seconds(), 1, 0.01);
    EXPECT_NEAR(sound.ToneLevel(1000), kToneAmplitude, 0.01);
  }
}

TEST_P(TransportTest, CommandsGivenRightAfterTheOpenApplyToIt) {
  // Neither command waits for kOpened. The seek counts from the start of the range, so playback
  // begins at 1 + 2 = 3 s and 1 s is left. A seek counted from the start of the file would leave 2
  // s, and a lost one 3 s.
  player_.Open(StaircaseFile("wav", 4), {.start = kSecond});
  player_.Seek(2 * kSecond);
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
  const TappedSound tapped = player_.tap().sound();
  EXPECT_NEAR((tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate, 1, 0.01);
}

TEST_P(TransportTest, RealTimePauseResumeSeekAndStopAreHeard) {
  Listener speaker;
  player_.Open(StaircaseFile("wav", 30));
  ASSERT_TRUE(player_.PlayWhenOpened());
  // Only the first second of the staircase has this tone, so it must be heard soon after the play
  // starts.
  EXPECT_TRUE(speaker.WaitForTone(400));
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));
  EXPECT_TRUE(speaker.WaitForSilence());
  // A seek during the pause moves the position but must not start the sound. After the resume, the
  // tone of second 10 is 400 + 200 * 10 = 2400 Hz.
  player_.Seek(10 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(10 * kSecond));
  EXPECT_TRUE(speaker.WaitForSilence());
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kPlaying));
  EXPECT_TRUE(speaker.WaitForTone(2400));
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  EXPECT_TRUE(speaker.WaitForSilence());
  EXPECT_THAT(player_.states(),
              ElementsAre(kOpening, kOpened, kPlaying, kPaused, kPlaying, kStopped));
}

TEST_P(TransportTest, AnOpenWhilePlayingShowsNothingOfThePreviousRequest) {
  player_.Open(ToneFile("wav", 30));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(300 * kMillisecond));
  // Kept from before the second open, to match the stop that this open makes with the request that
  // it ended.
  const int previous_tag = player_.tag();
  player_.Open(ToneFile("mp3", 2));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  // Nothing of the first file comes after the second open, not even the stop that it makes.
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened));
  if (player_.second()) {
    // The second generation tells the host of that stop, under the earlier tag, as it did for the
    // stop before the first open.
    const std::vector<PlayerEvent> stops = player_.events(kStopped);
    // These stops are found by events() although the states above do not list them. The size is
    // asserted first because both elements are read next.
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].tag, 0);
    EXPECT_EQ(stops[1].tag, previous_tag);
  }
}

TEST_P(TransportTest, NoPositionFromBeforeASeekArrivesAfterIt) {
  player_.Open(ToneFile("wav", 30));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(300 * kMillisecond));
  // Events from this index on arrived after the seek was given.
  const size_t before = player_.events().size();
  player_.Seek(20 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(20 * kSecond + 200 * kMillisecond));
  const std::vector<PlayerEvent> events = player_.events();
  for (size_t i = before; i < events.size(); ++i) {
    if (events[i].kind == kPosition) {
      // A second of slack lets the seek land a little early, while a leftover from before it, at
      // about 0.3 s, would still fail.
      EXPECT_GE(events[i].value, 19 * kSecond) << i;
    }
  }
}

TEST_P(TransportTest, ReportsPositionAndDurationBeyond32Bits) {
  // At 8000 Hz and 8 bits, ten minutes take only about 4.8 MB.
  player_.Open(Fixture("long.wav", "sox -n -r 8000 -b 8 $OUT synth 600 sine 440"));
  ASSERT_TRUE(player_.PlayWhenOpened());
  player_.Seek(500 * kSecond);
  EXPECT_LT(player_.WaitForPosition(500 * kSecond).value().value, 550 * kSecond);
  EXPECT_EQ(player_.WaitFor(kDuration).value().value, 600 * kSecond);
}

TEST_P(TransportTest, FeedsTheStatistics) {
  const auto listened = [] {
    // Starts at -1, so that a call that writes nothing is not taken for a count of 0.
    double seconds = -1;
    kGetListenedSeconds.From(PlayerLibrary())(&seconds);
    return seconds;
  };
  const auto get_stalls = kGetPlaybackStallStatistics.From(PlayerLibrary());
  // The call names no player, so this relies on nothing having been played earlier in the process.
  EXPECT_EQ(listened(), 0);

  // All the time from opening to playing counts as a stall.
  player_.Open(ToneFile("mp3", 120));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  // Waiting between kOpened and the play makes the stall longer than the 1000 ms checked at the
  // end.
  PumpFor(std::chrono::milliseconds(1100));
  player_.Play();
  ASSERT_TRUE(player_.WaitForPosition(500 * kMillisecond));
  // The jump takes the position to 100 s with only moments heard. The upper bound of 50 below
  // would fail if skipped time were counted as listened.
  player_.Seek(100 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(100 * kSecond));
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));
  EXPECT_GE(listened(), 0.5);
  EXPECT_LT(listened(), 50);

  int64_t weight = -1;
  int64_t milliseconds = -1;
  int count = -1;
  // With one of the pointers null, the call must leave the others unwritten too, so count keeps
  // its -1.
  get_stalls(&weight, nullptr, &count);
  EXPECT_EQ(count, -1);
  get_stalls(&weight, &milliseconds, &count);
  // The wait before the play is the only stall: neither the seek nor the pause adds one.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(weight, 800'000);
  EXPECT_GT(milliseconds, 1000);
}

}  // namespace
}  // namespace tarvo::test
