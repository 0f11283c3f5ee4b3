// Media that the host downloads while it plays: the player waits for it, and says how far it is.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "host/player/media.h"
#include "support/noise_files.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

// A download of a file of which the test decides how much has arrived.
class TestDownload : public HostObject<IHostDownload> {
 public:
  explicit TestDownload(const std::filesystem::path& file) : bytes_(ReadText(file)) {}

  // Sets the amount and does not add to it. The share is of the whole file and must lie between 0
  // and 1, as Read relies on arrived_ never passing the end of bytes_.
  void Arrive(double share) { arrived_ = static_cast<int64_t>(bytes_.size() * share); }
  void Finish() { arrived_ = static_cast<int64_t>(bytes_.size()); }

  // Never waits: it hands over what has arrived, and 0 bytes when there is nothing, which only
  // IsFinished tells apart from the end of the file.
  int32_t __stdcall Read(void* buffer, int32_t count) override {
    const int64_t position = position_;
    // With 100 bytes arrived and the position at 80, a request for 50 gets 20. After a seek to 120
    // the difference is -20, which the clamp turns into 0.
    const int64_t ready = std::clamp<int64_t>(arrived_ - position, 0, count);
    std::memcpy(buffer, bytes_.data() + position, static_cast<size_t>(ready));
    position_ = position + ready;
    return static_cast<int32_t>(ready);
  }
  bool __stdcall IsFinished() override { return arrived_ == static_cast<int64_t>(bytes_.size()); }
  int64_t __stdcall GetPosition() override { return position_; }
  // Limited to the file, not to what has arrived, so the position may lie ahead of the data; Read
  // then gives nothing until the data has caught up.
  void __stdcall Seek(int64_t position) override {
    position_ = std::clamp<int64_t>(position, 0, bytes_.size());
  }
  int64_t __stdcall GetTotalSize() override { return bytes_.size(); }
  // The data arrives from the front without gaps, so the contiguous end and the downloaded size
  // are the same number.
  int64_t __stdcall GetContiguousEnd() override { return arrived_; }
  void __stdcall RequestRange(int64_t) override {}
  int64_t __stdcall GetDownloadedSize() override { return arrived_; }
  int64_t __stdcall GetBufferedFrom(int64_t) override { return 0; }
  int32_t __stdcall ReadAvailable(void* buffer, int32_t count) override {
    return Read(buffer, count);
  }
  void __stdcall Reserved4() override {}
  void __stdcall Reserved5() override {}
  void __stdcall Reserved9() override {}
  void __stdcall Reserved12() override {}
  void __stdcall Reserved13() override {}

 private:
  const std::string bytes_;
  // Atomic because the test's threads move it on while the library reads.
  std::atomic<int64_t> arrived_ = 0;
  std::atomic<int64_t> position_ = 0;
};

class BufferingTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(BufferingTest);

TEST_P(BufferingTest, WaitsWhilePlayingAndPlaysOnWhenTheDataHasCome) {
  const auto download = MakeHostObject<TestDownload>(ToneFile("wav", 20));
  // A tenth of a 20 s WAVE file is about 2 s of sound, so playback runs dry well before the 3 s
  // waited for below.
  download->Arrive(0.1);
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.PlayWhenOpened());
  // The rest is held back until the player has reported that it is waiting; finishing earlier
  // could let it play through without buffering at all.
  const auto progress = player_.WaitFor(kBufferingProgress);
  ASSERT_TRUE(progress);
  download->Finish();
  ASSERT_TRUE(player_.WaitForPosition(3 * kSecond));

  const std::vector<PlayerEvent> percents = player_.events(kBufferingProgress);
  // Sorted allows equal neighbours, so a percentage may be reported twice but may not fall.
  EXPECT_TRUE(std::ranges::is_sorted(percents, {}, &PlayerEvent::value));
  EXPECT_LT(percents.back().value, 100);
  // Buffering that ends while playing says so by "playing", once the position moves again; so
  // does the start, after Play.
  EXPECT_TRUE(player_.events(kBufferingComplete).empty());
  const std::vector<PlayerEvent> events = player_.events();
  // Searches from the end, so a smaller iterator means a later event: in eight events, a kind last
  // seen at index 7 gives rbegin and one at index 5 gives rbegin + 2. A kind that never came gives
  // rend, which compares greatest.
  const auto last = [&](Event kind) {
    return std::ranges::find(events.rbegin(), events.rend(), kind, &PlayerEvent::kind);
  };
  EXPECT_LT(last(kPlaying), last(kBufferingProgress));
  // Counts each event, repeats included, while states() below lists kPlaying once.
  EXPECT_EQ(player_.events(kPlaying).size(), 3u);
  EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying));
}

TEST_P(BufferingTest, BufferingThatEndsWhilePausedSaysSoAndStaysPaused) {
  const auto download = MakeHostObject<TestDownload>(ToneFile("wav", 20));
  download->Arrive(0.1);
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kBufferingProgress));
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));
  download->Finish();
  ASSERT_TRUE(player_.WaitFor(kBufferingComplete));
  // Counted only after the buffering has completed; no further position in the next 300 ms shows
  // that the arrival of the data did not resume playback.
  const size_t positions = player_.events(kPosition).size();
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(player_.events(kPosition).size(), positions);
  player_.Play();
  // Measured from the last position before the pause, so reaching it takes a further second of
  // real playback.
  ASSERT_TRUE(player_.WaitForPosition(player_.events(kPosition).back().value + kSecond));
}

// A VBR MP3 that a download brings at four fifths of the rate at which it plays: the duration,
// an estimate at first, follows the index as it grows, no position passes it, and it ends as
// ffprobe has it.
TEST_P(BufferingTest, AnMp3FedSlowerThanItPlaysKeepsItsPositionsWithinItsDuration) {
  const std::filesystem::path file = LameVbrNoise();
  const double probed = std::stod(
      LinuxOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(file)));
  const auto download = MakeHostObject<TestDownload>(file);
  download->Arrive(0.05);
  std::atomic<bool> done = false;
  std::thread feeder([&] {
    const auto start = std::chrono::steady_clock::now();
    for (double share = 0.05; share < 1 && !done;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::chrono::duration<double> fed = std::chrono::steady_clock::now() - start;
      // Computed from the time elapsed, not from the number of sleeps, so a late wake-up does not
      // slow the feed. For a file of 20 s, 10 s of feeding give 0.05 + 10 x 0.8 / 20 = 0.45. The
      // cap at 1 makes the last step the exact size, which IsFinished compares with.
      share = std::min(0.05 + fed.count() * 0.8 / probed, 1.0);
      download->Arrive(share);
    }
  });
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.WaitFor(kOpened));
  // Read before Play, while little of the file has arrived, to have the first duration to compare
  // the later ones with.
  const int64_t opened_duration = player_.GetMediaInfo().duration;
  player_.Play();
  const bool ended = player_.WaitFor(kEndOfStream).has_value();
  // Stops the feeder even if the end of the stream never came, so that the join does not wait for
  // the rest of the download.
  done = true;
  feeder.join();
  ASSERT_TRUE(ended);

  ExpectPositionsWithinDurationToTheEnd(player_.events(), opened_duration, probed);
}

}  // namespace
}  // namespace tarvo::test
