// The stream over a download that the host runs: reads wait for the host's data, seeks ask it for
// ranges.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "sources/download_stream.h"
#include "support/host_objects.h"
#include "support/rig.h"
#include "trplayer/async_callback.h"

namespace tarvo::test {
namespace {

// Its data arrives when the test says so; `overreport` makes Read claim a byte more than asked.
class FakeDownload : public HostObject<IHostDownload> {
 public:
  // The step of 13 runs through 256 values before it repeats, and i / 256 shifts each block by
  // one: byte 0 is 0 and byte 256 is 1. Data read from a place 256 bytes off therefore doesn't
  // compare equal.
  explicit FakeDownload(size_t size) : bytes_(size) {
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<std::byte>(i * 13 + i / 256);
  }

  void Arrive(int64_t end) { arrived_ = end; }
  void Finish() { finished_ = true; }
  void set_overreport(bool on) { overreport_ = on; }
  void set_failing(bool on) { failing_ = on; }
  std::vector<int64_t> range_requests() {
    std::lock_guard hold(mutex_);
    return ranges_;
  }
  std::span<const std::byte> bytes() const { return bytes_; }

  // Gives what has arrived beyond the position, at most `count`: with 1000 arrived, position 900
  // and 4096 asked, 100 bytes. The lower bound of 0 covers a position sought ahead of the data,
  // where the difference is negative. It doesn't wait, so any waiting is the stream's work.
  int32_t __stdcall Read(void* buffer, int32_t count) override {
    if (failing_) return -1;
    const int64_t ready = std::clamp<int64_t>(arrived_ - position_, 0, count);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(ready));
    position_ += ready;
    // The extra byte is added to what was copied, so the claim exceeds the request only when the
    // request was met in full: 50 asked and 50 ready give 51.
    return static_cast<int32_t>(ready) + (overreport_ && ready > 0 ? 1 : 0);
  }
  int32_t __stdcall ReadAvailable(void* buffer, int32_t count) override {
    return Read(buffer, count);
  }
  bool __stdcall IsFinished() override { return finished_; }
  int64_t __stdcall GetPosition() override { return position_; }
  void __stdcall Seek(int64_t position) override { position_ = position; }
  int64_t __stdcall GetTotalSize() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t __stdcall GetContiguousEnd() override { return arrived_; }
  void __stdcall RequestRange(int64_t position) override {
    // The list isn't atomic like the other changing fields, so writer and reader both take the
    // mutex, and tests get a copy.
    std::lock_guard hold(mutex_);
    ranges_.push_back(position);
  }
  int64_t __stdcall GetDownloadedSize() override { return arrived_; }
  // A fixed number that the stream could not compute from the arrived data, which shows when an
  // answer came from the host.
  int64_t __stdcall GetBufferedFrom(int64_t) override { return 77; }
  void __stdcall Reserved4() override {}
  void __stdcall Reserved5() override {}
  void __stdcall Reserved9() override {}
  void __stdcall Reserved12() override {}
  void __stdcall Reserved13() override {}

 private:
  std::vector<std::byte> bytes_;
  std::atomic<int64_t> arrived_ = 0;
  std::atomic<int64_t> position_ = 0;
  std::atomic<bool> finished_ = false;
  std::atomic<bool> overreport_ = false;
  std::atomic<bool> failing_ = false;
  std::mutex mutex_;
  std::vector<int64_t> ranges_;
};

class CountingCallback : public HostObject<IAsyncCallback> {
 public:
  HRESULT __stdcall Invoke(IAsyncEvent* event) override {
    EXPECT_EQ(event, nullptr);
    ++calls;
    return S_OK;
  }
  // Atomic because the abort test polls it from a second thread while the first is inside Read.
  std::atomic<int> calls = 0;
};

class DownloadStreamTest : public testing::Test {
 protected:
  const ComPtr<FakeDownload> download_ = MakeHostObject<FakeDownload>(10'000);
  // Built from `download_`, and `buffering_` from this, so the order of declaration matters. Both
  // interfaces belong to the same stream and share its position.
  const ComPtr<ISourceStream> stream_ = CreateDownloadStream(download_);
  const ComPtr<ISourceStreamBuffering> buffering_ = stream_.As<ISourceStreamBuffering>();
  std::vector<std::byte> out_ = std::vector<std::byte>(10'000);
};

TEST_F(DownloadStreamTest, AReadWaitsUntilTheHostHasAllOfIt) {
  download_->Arrive(1000);
  // 1000 bytes are too few for the 4096 asked, so the read has to outlast the delay and go on when
  // the end moves to 5000.
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    download_->Arrive(5000);
  });
  uint32_t got = 0;
  EXPECT_EQ(stream_->Read(out_.data(), 4096, &got), S_OK);
  EXPECT_EQ(got, 4096u);
  EXPECT_TRUE(std::ranges::equal(std::span(out_).first(4096), download_->bytes().first(4096)));
  int64_t available = 0;
  EXPECT_EQ(buffering_->GetAvailableLength(&available), S_OK);
  // The contiguous end less the position: 904 bytes.
  EXPECT_EQ(available, 5000 - 4096);
}

TEST_F(DownloadStreamTest, ADownloadThatEndsShortGivesWhatThereIs) {
  download_->Arrive(300);
  download_->Finish();
  bool at_end = false;
  EXPECT_EQ(stream_->IsEndOfStream(&at_end), S_OK);
  EXPECT_TRUE(at_end);  // The end of the download, though nothing has been read.
  uint32_t got = 0;
  // Once the host reports the end, waiting can't bring more, so the read returns 300 of 4096 bytes
  // and marks the shortfall with S_FALSE.
  EXPECT_EQ(stream_->Read(out_.data(), 4096, &got), S_FALSE);
  EXPECT_EQ(got, 300u);
}

TEST_F(DownloadStreamTest, AnAbortEndsAWaitingReadWithWhatItHas) {
  download_->Arrive(100);
  const auto callback = MakeHostObject<CountingCallback>();
  ASSERT_EQ(buffering_->SetCallback(callback.get()), S_OK);
  std::jthread abort([&] {
    // The callback's first call shows that the read is waiting. An abort before the read began
    // would leave it with 0 bytes instead of 100, as the second read below shows.
    ASSERT_TRUE(WaitUntil([&] { return callback->calls > 0; }));
    stream_->Abort();
  });
  uint32_t got = 0;
  EXPECT_EQ(stream_->Read(out_.data(), 4096, &got), S_FALSE);
  EXPECT_EQ(got, 100u);
  // Abort has to have returned on the other thread before Resume is called here, or the two could
  // run in the wrong order.
  abort.join();
  // Until the resume, reads give nothing at once; the callback fired only at the first wait.
  EXPECT_EQ(stream_->Read(out_.data(), 10, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  stream_->Resume();
  download_->Arrive(200);
  // The aborted read left the position at 100, so the bytes up to 200 meet this request without a
  // wait and the callback's count stays at 1.
  EXPECT_EQ(stream_->Read(out_.data(), 100, &got), S_OK);
  EXPECT_EQ(callback->calls, 1);
}

TEST_F(DownloadStreamTest, AHostThatFailsOrClaimsTooMuchFailsTheRead) {
  download_->Arrive(10'000);
  uint32_t got = 0;
  download_->set_overreport(true);
  // The host claims 51 bytes for a request of 50. The stream has to refuse the whole read and
  // report 0, not pass on a count larger than the caller's buffer.
  EXPECT_EQ(stream_->Read(out_.data(), 50, &got), E_FAIL);
  EXPECT_EQ(got, 0u);
  download_->set_overreport(false);
  download_->set_failing(true);
  EXPECT_EQ(stream_->Read(out_.data(), 50, &got), E_FAIL);
  download_->set_failing(false);
  // Neither failure sticks to the stream, and a null count pointer is accepted.
  EXPECT_EQ(stream_->Read(out_.data(), 50, nullptr), S_OK);
}

TEST_F(DownloadStreamTest, SeeksAheadOfTheDataAskForARangeUnlessThatIsOff) {
  download_->Arrive(2000);
  // The download has 10,000 bytes, so this is one past the end. The refused seek must not reach
  // the host as a request either, which the empty list below confirms.
  EXPECT_EQ(stream_->Seek(10'001), E_FAIL);
  EXPECT_EQ(stream_->Seek(1500), S_OK);
  EXPECT_THAT(download_->range_requests(), testing::IsEmpty());
  EXPECT_EQ(stream_->Seek(6000), S_OK);
  // Back into the data, away from where the download now is.
  EXPECT_EQ(stream_->Seek(100), S_OK);
  EXPECT_THAT(download_->range_requests(), testing::ElementsAre(6000, 100));

  ASSERT_EQ(buffering_->SetRangeRequests(false), S_OK);
  // The position still moves to 7000 with requests off; only the call to the host is left out.
  EXPECT_EQ(stream_->Seek(7000), S_OK);
  EXPECT_THAT(download_->range_requests(), testing::ElementsAre(6000, 100));
  int64_t position = 0;
  EXPECT_EQ(stream_->GetPosition(&position), S_OK);
  EXPECT_EQ(position, 7000);

  int64_t buffered = 0;
  EXPECT_EQ(buffering_->GetBufferedLength(500, &buffered), S_OK);
  // 2000 arrived less 500, worked out without the host, whose answer would be 77.
  EXPECT_EQ(buffered, 1500);
  EXPECT_EQ(buffering_->GetBufferedLength(3000, &buffered), S_OK);
  EXPECT_EQ(buffered, 77);  // The host's answer beyond the contiguous part.
  EXPECT_EQ(buffering_->SetCallback(nullptr), E_POINTER);
}

}  // namespace
}  // namespace tarvo::test
