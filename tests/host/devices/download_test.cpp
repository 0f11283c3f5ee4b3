// Downloads that the host runs and feeds slowly while the player reads them.

#include <gmock/gmock.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

// A file that arrives in chunks from a thread of its own: from the front, or, after a range
// request, from the requested position on. What arrived before stays.
class SlowDownload : public HostObject<IHostDownload> {
 public:
  SlowDownload(const std::filesystem::path& file, size_t chunk, std::chrono::milliseconds every)
      : bytes_(ReadText(file)), present_(bytes_.size(), false), chunk_(chunk), every_(every) {}
  ~SlowDownload() override { Halt(); }

  // Starts the feeding thread once `head` bytes have arrived.
  void Begin(size_t head) {
    {
      std::lock_guard hold(mutex_);
      MarkPresent(0, head);
    }
    feeder_ = std::jthread([this](std::stop_token stop) { Feed(stop); });
  }
  void Halt() {
    feeder_.request_stop();
    if (feeder_.joinable()) feeder_.join();
  }
  std::vector<int64_t> range_requests() {
    std::lock_guard hold(mutex_);
    return requests_;
  }
  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
  // Bytes per step of the feeding thread from now on; 0 stalls the download.
  void SetChunk(size_t chunk) { chunk_ = chunk; }
  // Reads that found nothing ready.
  int empty_reads() const { return empty_reads_; }

  int32_t __stdcall Read(void* buffer, int32_t count) override {
    std::lock_guard hold(mutex_);
    size_t copied = 0;
    while (copied < static_cast<size_t>(count) && position_ < bytes_.size() &&
           present_[position_]) {
      static_cast<char*>(buffer)[copied++] = bytes_[position_++];
    }
    if (copied == 0) ++empty_reads_;
    return static_cast<int32_t>(copied);
  }
  int32_t __stdcall ReadAvailable(void* buffer, int32_t count) override {
    return Read(buffer, count);
  }
  bool __stdcall IsFinished() override {
    std::lock_guard hold(mutex_);
    return missing_ == 0;
  }
  int64_t __stdcall GetPosition() override {
    std::lock_guard hold(mutex_);
    return static_cast<int64_t>(position_);
  }
  void __stdcall Seek(int64_t position) override {
    std::lock_guard hold(mutex_);
    position_ = std::clamp<size_t>(position, 0, bytes_.size());
  }
  int64_t __stdcall GetTotalSize() override { return size(); }
  int64_t __stdcall GetContiguousEnd() override {
    std::lock_guard hold(mutex_);
    return static_cast<int64_t>(PresentRun(0));
  }
  void __stdcall RequestRange(int64_t position) override {
    std::lock_guard hold(mutex_);
    requests_.push_back(position);
    next_ = std::clamp<size_t>(position, 0, bytes_.size());
  }
  int64_t __stdcall GetDownloadedSize() override {
    std::lock_guard hold(mutex_);
    return static_cast<int64_t>(bytes_.size() - missing_);
  }
  int64_t __stdcall GetBufferedFrom(int64_t position) override {
    std::lock_guard hold(mutex_);
    return static_cast<int64_t>(PresentRun(std::clamp<size_t>(position, 0, bytes_.size())) -
                                position);
  }
  void __stdcall Reserved4() override {}
  void __stdcall Reserved5() override {}
  void __stdcall Reserved9() override {}
  void __stdcall Reserved12() override {}
  void __stdcall Reserved13() override {}

 private:
  // The end of the run of present bytes from `from` on.
  size_t PresentRun(size_t from) const {
    while (from < bytes_.size() && present_[from]) ++from;
    return from;
  }
  void MarkPresent(size_t from, size_t count) {
    for (size_t i = from; i < std::min(from + count, bytes_.size()); ++i) {
      if (!present_[i]) --missing_;
      present_[i] = true;
    }
  }
  void Feed(const std::stop_token& stop) {
    std::mutex sleep_mutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
      {
        std::lock_guard hold(mutex_);
        if (missing_ == 0) return;
        // Past the end of the requested range, the rest of the file from the front.
        next_ = PresentRun(next_);
        if (next_ >= bytes_.size()) next_ = PresentRun(0);
        MarkPresent(next_, chunk_);
      }
      std::unique_lock wait(sleep_mutex);
      sleeper.wait_for(wait, stop, every_, [] { return false; });
    }
  }

  const std::string bytes_;
  std::mutex mutex_;
  std::vector<bool> present_;
  size_t missing_ = present_.size();
  size_t position_ = 0;
  size_t next_ = 0;  // Where the feeding goes on.
  std::vector<int64_t> requests_;
  int empty_reads_ = 0;
  std::atomic<size_t> chunk_;
  const std::chrono::milliseconds every_;
  std::jthread feeder_;
};

class DownloadTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(DownloadTest);

std::filesystem::path WaveFile() {
  // The n-th second at 400 + 200 n Hz.
  return Fixture("staircase-20s.wav",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(400+200*floor(t))*t)':"
                 "c=stereo:s=44100:d=20\" $OUT");
}

TEST_P(DownloadTest, ADownloadThatStallsWaitsAndItsDurationSettlesOnTheExactOne) {
  // A variable bit rate without a table of frames, so that the duration is estimated at first.
  const std::filesystem::path file =
      Fixture("vbr-20s.mp3",
              "ffmpeg -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*(300+300*t)*t)':c=stereo:"
              "s=44100:d=20\" -c:a libmp3lame -q:a 7 -write_xing 0 -id3v2_version 0 $OUT");
  const int64_t frames = std::stoll(LinuxOutput(
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
      Quoted(file)));
  const int64_t exact = frames * 1152 * 10'000'000 / 44100;

  // The first seconds, then nothing until playback has to wait; then the rest, quickly.
  const auto download = MakeHostObject<SlowDownload>(file, 0, std::chrono::milliseconds(20));
  download->Begin(download->size() / 8);
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kBufferingProgress));
  EXPECT_GT(download->empty_reads(), 0);
  const int64_t estimate = player_.GetMediaInfo().duration;
  EXPECT_NE(estimate, exact);
  download->SetChunk(16384);
  ASSERT_TRUE(player_.WaitFor(
      [&](const PlayerEvent& event) { return event.kind == kDuration && event.value == exact; }));
  EXPECT_EQ(player_.GetMediaInfo().duration, exact);
  ASSERT_TRUE(player_.WaitForPosition(player_.events(kPosition).back().value + kSecond));
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
}

TEST_P(DownloadTest, ASeekAheadOfTheDownloadRequestsItsRange) {
  const std::filesystem::path file = WaveFile();
  const auto download = MakeHostObject<SlowDownload>(file, 8192, std::chrono::milliseconds(20));
  download->Begin(4 * 176400);
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(kSecond / 2));
  player_.Seek(15 * kSecond);
  ASSERT_TRUE(player_.WaitForPosition(16 * kSecond));

  const std::vector<int64_t> requests = download->range_requests();
  ASSERT_FALSE(requests.empty());
  // The byte of the 15th second, less at most what the splitter reads ahead of a block.
  const std::string bytes = ReadText(file);
  const int64_t target = static_cast<int64_t>(bytes.find("data")) + 8 + 15 * 176400;
  EXPECT_THAT(requests, testing::Contains(
                            testing::AllOf(testing::Le(target), testing::Ge(target - 64 * 1024))));
  // What plays after the seek is the tone of the 15th second.
  const TappedSound tapped = player_.tap().sound();
  const double seek_at = static_cast<double>(tapped.bytes_before_last_reset) / (4 * 44100);
  const Sound after_seek = tapped.ToSound().Slice(seek_at, seek_at + 0.5);
  EXPECT_NEAR(after_seek.ToneLevel(400 + 200 * 15), 0.5, 0.05);
}

TEST_P(DownloadTest, AStopWhileAReadWaitsForDataEndsTheRead) {
  const auto download = MakeHostObject<SlowDownload>(WaveFile(), 0, std::chrono::milliseconds(20));
  // Two seconds and no more: the download hangs without ever ending.
  download->Begin(2 * 176400);
  player_.OpenDownload(download.get());
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitFor(kBufferingProgress));
  ASSERT_TRUE(WaitUntil([&] { return download->empty_reads() > 0; }));
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  player_.Destroy();
}

}  // namespace
}  // namespace tarvo::test
