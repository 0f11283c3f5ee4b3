#include "analysis/decoded_data_collector.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "analysis/media_info_extractor.h"
#include "filter_base/system_iids.h"
#include "support/filters/test_filters.h"
#include "support/rig.h"

namespace tarvo {
namespace {

using test::FilterChain;
using test::TestSource;

std::vector<std::byte> Frames(std::initializer_list<int16_t> samples) {
  const auto bytes = std::as_bytes(std::span(samples.begin(), samples.size()));
  return {bytes.begin(), bytes.end()};
}

// Two stereo frames of 16 bits.
constexpr size_t kBudget = 8;

class DecodedDataCollectorTest : public testing::Test {
 protected:
  void Start(int channels) {
    source_ = MakeCom<TestSource>(MakePcmType(44100, channels, 16));
    chain_.emplace(std::vector<IBaseFilter*>{source_.get(), collector_.get()});
    ASSERT_HRESULT_SUCCEEDED(chain_->Start());
  }

  // Streams on a thread of its own, as a graph does: the collector holds it.
  void Push(std::vector<std::byte> data) {
    pushing_ = std::thread([this, data = std::move(data)] {
      pushed_ = source_->Push({.data = data, .start = 0, .stop = 10});
    });
  }
  HRESULT Pushed() {
    pushing_.join();
    return pushed_;
  }

  ComPtr<DecodedDataCollector> collector_ = MakeCom<DecodedDataCollector>(kBudget);
  ComPtr<TestSource> source_;
  std::optional<FilterChain> chain_;
  std::thread pushing_;
  std::atomic<HRESULT> pushed_ = E_PENDING;
};

TEST_F(DecodedDataCollectorTest, DecodingRunsABudgetAheadOfTheReader) {
  Start(6);
  // A sample is held without waiting for the reader; of six channels the first two stay.
  EXPECT_EQ(source_->Push(
                {.data = Frames({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), .start = 0, .stop = 10}),
            S_OK);
  // It spends the budget, so the next waits until the reader has taken half of it.
  Push(Frames({13, 14, 15, 16, 17, 18}));
  ASSERT_TRUE(test::WaitUntil([&] { return collector_->StreamingThreadWaits(); }));
  std::array<int16_t, 1> first{};
  int32_t copied = 0;
  EXPECT_EQ(collector_->ReadData(std::as_writable_bytes(std::span(first)), &copied), S_OK);
  EXPECT_EQ(copied, 2);
  EXPECT_THAT(first, testing::ElementsAre(1));
  EXPECT_EQ(pushed_, E_PENDING);

  // The reader takes the rest, which frees the second sample, and waits for more until the end of
  // the stream.
  std::array<int16_t, 6> rest{};
  std::atomic<HRESULT> result = E_PENDING;
  std::thread reader([&] {
    int32_t count = 0;
    result = collector_->ReadData(std::as_writable_bytes(std::span(rest)), &count);
    copied = count;
  });
  EXPECT_EQ(Pushed(), S_OK);
  source_->output().DeliverEndOfStream();
  reader.join();
  EXPECT_EQ(result, S_FALSE);
  EXPECT_EQ(copied, 10);
  EXPECT_THAT(rest, testing::ElementsAre(2, 7, 8, 13, 14, 0));
}

TEST_F(DecodedDataCollectorTest, AReaderThatLacksMoreThanTheBudgetTakesWhatIsHeld) {
  Start(2);
  std::array<int16_t, 10> buffer{};
  std::atomic<HRESULT> result = E_PENDING;
  std::atomic<int32_t> copied = -1;
  std::thread reader([&] {
    int32_t count = 0;
    result = collector_->ReadData(std::as_writable_bytes(std::span(buffer)), &count);
    copied = count;
  });
  ASSERT_EQ(source_->Push({.data = Frames({1, 2, 3, 4}), .start = 0, .stop = 10}), S_OK);
  // Only once the reader has taken the first sample is there room for the second.
  Push(Frames({5, 6}));
  const bool second_held = test::WaitUntil([&] { return pushed_ != E_PENDING; });
  if (!second_held) collector_->Abort();
  EXPECT_TRUE(second_held);
  EXPECT_EQ(Pushed(), second_held ? S_OK : S_FALSE);
  source_->output().DeliverEndOfStream();
  reader.join();
  ASSERT_TRUE(second_held);
  EXPECT_EQ(result, S_FALSE);
  EXPECT_EQ(copied, 12);
  EXPECT_THAT(std::span(buffer).first(6), testing::ElementsAre(1, 2, 3, 4, 5, 6));
}

// What a seek and a stop do: what is held goes, and a streaming thread that waits for room is
// freed.
TEST_F(DecodedDataCollectorTest, AFlushOrAStopDropsWhatIsHeld) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "flush");
    collector_ = MakeCom<DecodedDataCollector>(kBudget);
    Start(2);
    ASSERT_EQ(source_->Push({.data = Frames({1, 2, 3, 4}), .start = 0, .stop = 10}), S_OK);
    std::array<int16_t, 2> read{};
    int32_t copied = 0;
    EXPECT_EQ(collector_->ReadData(std::as_writable_bytes(std::span(read).first(1)), &copied),
              S_OK);
    ASSERT_EQ(source_->Push({.data = Frames({5, 6}), .start = 10, .stop = 20}), S_OK);
    Push(Frames({7, 8}));
    ASSERT_TRUE(test::WaitUntil([&] { return collector_->StreamingThreadWaits(); }));
    if (stop) {
      EXPECT_HRESULT_SUCCEEDED(chain_->control->Stop());
      EXPECT_TRUE(SUCCEEDED(Pushed()));
      ASSERT_HRESULT_SUCCEEDED(chain_->control->Run());
    } else {
      source_->Flush();
      EXPECT_TRUE(SUCCEEDED(Pushed()));
    }

    Push(Frames({9, 10}));
    EXPECT_EQ(collector_->ReadData(std::as_writable_bytes(std::span(read)), &copied), S_OK);
    EXPECT_THAT(read, testing::ElementsAre(9, 10));
    EXPECT_EQ(Pushed(), S_OK);
    chain_.reset();
  }
}

TEST_F(DecodedDataCollectorTest, AStreamStoppedByAnErrorEndsTheRead) {
  Start(2);
  const std::unique_ptr<StreamFailureWatch> watch =
      StreamFailureWatch::Create(chain_->events.get(), collector_.get());
  ASSERT_TRUE(watch);

  std::atomic<HRESULT> result = E_PENDING;
  std::atomic<int32_t> copied = -1;
  std::thread reader([&] {
    std::array<std::byte, 64> buffer{};
    int32_t count = 0;
    result = collector_->ReadData(buffer, &count);
    copied = count;
  });
  // What a splitter tells when it can deliver no more; no end of the stream follows.
  source_->NotifyEvent(EC_STREAM_ERROR_STOPPED, E_OUTOFMEMORY);
  EXPECT_TRUE(test::WaitUntil([&] { return result != E_PENDING; }));
  reader.join();
  EXPECT_EQ(result, E_FAIL);
  EXPECT_EQ(copied, 0);
}

TEST_F(DecodedDataCollectorTest, ASampleWithoutTimesEndsReading) {
  Start(2);
  EXPECT_EQ(source_->Push({.data = Frames({1, 2})}), VFW_E_SAMPLE_TIME_NOT_SET);
  std::array<std::byte, 4> buffer{};
  int32_t copied = -1;
  EXPECT_EQ(collector_->ReadData(buffer, &copied), E_FAIL);
  EXPECT_EQ(copied, 0);
}

TEST_F(DecodedDataCollectorTest, AbortFreesBothSides) {
  Start(2);
  Push(Frames({1, 2}));
  collector_->Abort();
  EXPECT_TRUE(SUCCEEDED(Pushed()));
  std::array<std::byte, 4> buffer{};
  int32_t copied = -1;
  EXPECT_EQ(collector_->ReadData(buffer, &copied), E_FAIL);
  EXPECT_EQ(copied, 0);
}

}  // namespace
}  // namespace tarvo
