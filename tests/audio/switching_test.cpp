// The channel selector and the stream switcher between sources and a sink of the tests' own.

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/switching/channel_select.h"
#include "audio/switching/simple_stream_switcher.h"
#include "core/media_time.h"
#include "support/filters/test_filters.h"

namespace tarvo::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// The bytes are copied, so a temporary vector will do. The stop time lies one unit after the start
// whatever the length, which keeps samples with successive starts from overlapping.
TestSample Bytes(const std::vector<uint8_t>& values, REFERENCE_TIME start = 0) {
  const auto bytes = std::as_bytes(std::span(values));
  return {.data = {bytes.begin(), bytes.end()}, .start = start, .stop = start + 1};
}

// Joins the bytes of all samples that the sink still holds; Forget starts this afresh.
std::vector<uint8_t> Received(TestSink& sink) {
  std::vector<uint8_t> values;
  for (const std::byte value : sink.Values()) values.push_back(static_cast<uint8_t>(value));
  return values;
}

// With 16 bits a frame is four bytes, so the left mode copies bytes 1 and 2 over 3 and 4, and the
// right mode the other way round. The nine bytes of pcm16 are two frames and one byte more, which
// must come out unchanged.
TEST(ChannelSelectTest, PlaysOneChannelOnBothSidesInUnitsOfTheSampleWidth) {
  struct Case {
    int bits;
    int8_t mode;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  // Frames of left then right; a trailing partial frame stays as it is.
  const std::vector<uint8_t> pcm16 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> pcm24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const Case& c : {
           Case{16, IChannelSelect::kUnchanged, pcm16, pcm16},
           Case{16, IChannelSelect::kLeft, pcm16, {1, 2, 1, 2, 5, 6, 5, 6, 9}},
           Case{16, IChannelSelect::kRight, pcm16, {3, 4, 3, 4, 7, 8, 7, 8, 9}},
           Case{24, IChannelSelect::kLeft, pcm24, {1, 2, 3, 1, 2, 3, 7, 8, 9, 7, 8, 9}},
           Case{24, IChannelSelect::kRight, pcm24, {4, 5, 6, 4, 5, 6, 10, 11, 12, 10, 11, 12}},
           Case{8, IChannelSelect::kRight, {1, 2, 3, 4}, {2, 2, 4, 4}},
           Case{32, IChannelSelect::kLeft, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 1, 2, 3, 4}},
       }) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, mode " << int{c.mode});
    const ComPtr<IBaseFilter> filter = CreateChannelSelect();
    // Set before the filter is connected, so the mode must survive connecting and starting.
    ASSERT_EQ(filter.As<IChannelSelect>()->SetMode(c.mode), S_OK);
    FilterChain chain(MakePcmType(44100, 2, c.bits), {filter.get()});
    ASSERT_EQ(chain.Start(), S_OK);
    ASSERT_EQ(chain.source->Push(Bytes(c.in)), S_OK);
    EXPECT_EQ(Received(*chain.sink), c.out);
  }
}

TEST(ChannelSelectTest, ChangesModeWhileStreamingAndKeepsItOnABadOne) {
  const ComPtr<IBaseFilter> filter = CreateChannelSelect();
  const auto select = filter.As<IChannelSelect>();
  uint8_t channels = 0;
  int8_t mode = 0;
  // The count is two even before anything is connected, since the filter takes nothing but stereo.
  EXPECT_EQ(select->GetChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(select->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, IChannelSelect::kUnchanged);
  EXPECT_EQ(select->GetChannelCount(nullptr), E_POINTER);
  EXPECT_EQ(select->GetMode(nullptr), E_POINTER);

  FilterChain chain(MakePcmType(44100, 2, 16), {filter.get()});
  ASSERT_EQ(chain.Start(), S_OK);
  ASSERT_EQ(select->SetMode(IChannelSelect::kLeft), S_OK);
  ASSERT_EQ(chain.source->Push(Bytes({1, 2, 3, 4})), S_OK);
  // 2 and -2 lie just outside the modes. The refused values must leave the left mode in force.
  EXPECT_EQ(select->SetMode(2), E_FAIL);
  EXPECT_EQ(select->SetMode(-2), E_FAIL);
  EXPECT_EQ(select->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, IChannelSelect::kLeft);
  ASSERT_EQ(select->SetMode(IChannelSelect::kRight), S_OK);
  // The same bytes as before, now in right mode: the change takes effect at the next sample
  // without a reconnection.
  ASSERT_EQ(chain.source->Push(Bytes({1, 2, 3, 4})), S_OK);
  EXPECT_THAT(Received(*chain.sink), ElementsAre(1, 2, 1, 2, 3, 4, 3, 4));
}

TEST(ChannelSelectTest, RefusesAllButStereoIntegerPcm) {
  MediaType float_stereo = MakePcmType(44100, 2, 32);
  // Subtype and format tag are changed together, so that the type is a consistent float one and is
  // not refused for contradicting itself.
  float_stereo.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  reinterpret_cast<WAVEFORMATEX*>(float_stereo.pbFormat)->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  for (const MediaType& type :
       {MakePcmType(44100, 1, 16), MakePcmType(44100, 6, 16), float_stereo}) {
    const ComPtr<IBaseFilter> filter = CreateChannelSelect();
    FilterChain chain(type, {filter.get()});
    EXPECT_TRUE(FAILED(chain.Connect()));
  }
}

// Two sources into the switcher, and its output into a sink, on the system clock.
class StreamSwitcherTest : public testing::Test {
 protected:
  // The second source's type is a parameter so that a derived fixture can give it another format
  // than the output's.
  explicit StreamSwitcherTest(MediaType second_type = MakePcmType(44100, 2, 16))
      : second_(MakeCom<TestSource>(std::move(second_type))) {}

  // The order matters: the clock is set before the graph runs, because the switcher times its
  // waiting input by it, and both inputs are connected while the graph is still stopped. The new
  // segments come last, once the pins are streaming.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, clock_.PutVoid()),
              S_OK);
    ASSERT_EQ(chain_.graph.As<IMediaFilter>()->SetSyncSource(clock_.get()), S_OK);
    ASSERT_EQ(chain_.Connect(), S_OK);
    chain_.graph->AddFilter(second_.get(), L"Second");
    // The chain has already connected the first source, so the second is joined by hand to pin 1,
    // the other input.
    ASSERT_EQ(chain_.graph->ConnectDirect(&second_->output(), switcher_->GetPin(1), nullptr), S_OK);
    ASSERT_EQ(chain_.Start(), S_OK);
    first_->output().DeliverNewSegment(0, MAXLONGLONG, 1.0);
    second_->output().DeliverNewSegment(0, MAXLONGLONG, 1.0);
  }

  const ComPtr<TestSource> first_ = MakeCom<TestSource>(MakePcmType(44100, 2, 16));
  const ComPtr<TestSource> second_;
  const ComPtr<TestSink> sink_ = MakeCom<TestSink>();
  const ComPtr<SimpleStreamSwitcher> switcher_ = MakeCom<SimpleStreamSwitcher>();
  // Declared after the three filters, because its initialiser uses them and members are built in
  // the order of their declaration.
  FilterChain chain_{{first_.get(), switcher_.get(), sink_.get()}};
  ComPtr<IReferenceClock> clock_;
};

// The stream time of the graph now.
REFERENCE_TIME StreamTime(IReferenceClock* clock, const base_classes_port::BaseFilter& filter) {
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  return now - filter.start_time();
}

TEST_F(StreamSwitcherTest, HoldsTheWaitingInputUntilItsSampleIsDueOrItIsChosen) {
  // Due in a little while: the push returns no earlier, and the sample is dropped.
  const REFERENCE_TIME soon = StreamTime(clock_.get(), *switcher_.get()) + 2'000'000;
  // A dropped sample still returns S_OK, so the source does not take the drop for an error.
  EXPECT_EQ(second_->Push(Bytes({2, 2, 2, 2}, soon)), S_OK);
  EXPECT_GE(StreamTime(clock_.get(), *switcher_.get()), soon);
  EXPECT_TRUE(sink_->samples().empty());

  // Due in an hour: only the switch lets it go, and it is then delivered.
  std::atomic<bool> returned = false;
  // The push blocks, so it needs a thread of its own while the test makes the switch.
  std::thread pusher([&] {
    second_->Push(Bytes({3, 3, 3, 3}, 36'000'000'000));
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // To show that it stays held.
  // EXPECT rather than ASSERT, since leaving the test with the thread still joinable would
  // terminate the process.
  EXPECT_FALSE(returned);
  EXPECT_TRUE(sink_->samples().empty());
  EXPECT_EQ(switcher_->Enable(1, 0), S_OK);
  // The sink is read only after the join, when the delivery is known to be over.
  pusher.join();
  EXPECT_THAT(Received(*sink_), ElementsAre(3, 3, 3, 3));
}

TEST_F(StreamSwitcherTest, PassesTheActiveInputOnlyAndSwitchesWithoutAFlush) {
  DWORD streams = 0;
  EXPECT_EQ(switcher_->Count(&streams), S_OK);
  EXPECT_EQ(streams, 2u);
  EXPECT_EQ(switcher_->Count(nullptr), E_POINTER);

  EXPECT_EQ(first_->Push(Bytes({1, 1, 1, 1})), S_OK);
  // This sample is due at stream time 0, which has passed, so it is dropped at once instead of
  // being held.
  EXPECT_EQ(second_->Push(Bytes({2, 2, 2, 2})), S_OK);
  EXPECT_THAT(Received(*sink_), ElementsAre(1, 1, 1, 1));
  // Choosing the input that is already active succeeds and changes nothing.
  EXPECT_EQ(switcher_->Enable(0, 0), S_OK);

  EXPECT_EQ(switcher_->Enable(1, 0), S_OK);
  sink_->Forget();
  // Starts at 10, past the end of the output at 1, so nothing of it is cut off.
  EXPECT_EQ(second_->Push(Bytes({2, 2, 2, 2}, 10)), S_OK);
  EXPECT_EQ(second_->Push(Bytes({3, 3, 3, 3}, 11)), S_OK);
  // The first input's waiting sample lies behind the output now.
  EXPECT_EQ(first_->Push(Bytes({1, 1, 1, 1}, 10)), S_OK);
  const std::vector<TestSample> samples = sink_->samples();
  ASSERT_EQ(samples.size(), 2u);
  // The switch adds no discontinuity mark, as the output's stream has not ended or been flushed.
  EXPECT_FALSE(samples[0].discontinuity);
  EXPECT_THAT(Received(*sink_), ElementsAre(2, 2, 2, 2, 3, 3, 3, 3));

  // Any index but 0 is the second input.
  EXPECT_EQ(switcher_->Enable(5, 0), S_OK);
  EXPECT_EQ(switcher_->Enable(0, 0), S_OK);
  EXPECT_EQ(sink_->flushes(), 0);
}

// The chosen input goes on from where the output's sound ends: what it has of the time before is
// dropped, and the sample that reaches past it is cut there.
TEST_F(StreamSwitcherTest, ASwitchGoesOnFromTheEndOfWhatTheOutputHasHad) {
  // Stereo 16-bit frames whose samples hold their own index.
  const auto frames = [](int first, int count) {
    std::vector<uint8_t> bytes;
    for (int i = first; i < first + count; ++i) {
      for (int channel = 0; channel < 2; ++channel) bytes.insert(bytes.end(), {uint8_t(i), 0});
    }
    const auto data = std::as_bytes(std::span(bytes));
    return TestSample{.data = {data.begin(), data.end()},
                      .start = MulDiv64(first, kUnitsPerSecond, 44100),
                      .stop = MulDiv64(first + count, kUnitsPerSecond, 44100)};
  };
  EXPECT_EQ(first_->Push(frames(0, 100)), S_OK);
  EXPECT_EQ(switcher_->Enable(1, 0), S_OK);
  sink_->Forget();
  // The output has had frames 0 to 99. These 50 lie wholly before its end and are dropped.
  EXPECT_EQ(second_->Push(frames(0, 50)), S_OK);
  // Frames 50 to 149 reach past it: the first 50 are cut and 100 to 149 go out, with the start
  // time moved to frame 100.
  EXPECT_EQ(second_->Push(frames(50, 100)), S_OK);
  EXPECT_EQ(second_->Push(frames(150, 10)), S_OK);
  const std::vector<TestSample> samples = sink_->samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].start, MulDiv64(100, kUnitsPerSecond, 44100));
  EXPECT_EQ(samples[0].stop, MulDiv64(150, kUnitsPerSecond, 44100));
  const std::vector<int16_t> values = sink_->Values<int16_t>();
  // 50 frames from the cut sample and 10 from the last one, two values each.
  ASSERT_EQ(values.size(), 2u * 60);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(values[2 * i], 100 + i) << i;
  EXPECT_EQ(sink_->flushes(), 0);
}

// After the output's stream has ended, the renderer takes sound again only after a flush.
TEST_F(StreamSwitcherTest, ASwitchAfterTheEndFlushesAndMarksADiscontinuity) {
  // The end of the active input passes through to the sink, so the switch that follows finds the
  // output's stream finished.
  EXPECT_EQ(first_->output().DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(sink_->input().at_end_of_stream());
  EXPECT_EQ(switcher_->Enable(1, 0), S_OK);
  EXPECT_EQ(sink_->flushes(), 1);
  EXPECT_EQ(second_->Push(Bytes({2, 2, 2, 2}, 10)), S_OK);
  const std::vector<TestSample> samples = sink_->samples();
  ASSERT_EQ(samples.size(), 1u);
  // The flush broke the stream, so the first sample after it has to be marked.
  EXPECT_TRUE(samples[0].discontinuity);
}

TEST_F(StreamSwitcherTest, HoldsTheWaitingInputWhilePausedUntilTheGraphRunsOrStops) {
  // Running comes first because it leaves the graph active for the next round's pause, while
  // stopping ends the test.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "run");
    // Pause may return S_FALSE while the change of state is still under way, so any success code
    // is taken.
    ASSERT_TRUE(SUCCEEDED(chain_.control->Pause()));
    std::atomic<bool> returned = false;
    std::thread pusher([&] {
      // The sample is due at time 0, yet while the graph is paused it is held all the same.
      second_->Push(Bytes({2, 2, 2, 2}, 0));
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // To show that it stays held.
    EXPECT_FALSE(returned);
    // Either change must let the push go, or the join below would hang. The sample is dropped in
    // both cases, since its input was not chosen.
    ASSERT_TRUE(SUCCEEDED(stop ? chain_.control->Stop() : chain_.control->Run()));
    pusher.join();
    EXPECT_TRUE(sink_->samples().empty());
  }
}

// The output keeps the format that it was connected with, that of the first input.
class StreamSwitcherFormatsTest : public StreamSwitcherTest {
 protected:
  // The rate, the channels and the width all differ from the first input's, so one push exercises
  // all three conversions.
  StreamSwitcherFormatsTest() : StreamSwitcherTest(MakePcmType(22050, 1, 24)) {}
};

TEST_F(StreamSwitcherFormatsTest, ConvertsTheOtherInputToTheRateChannelsAndWidthOfTheOutput) {
  ASSERT_EQ(switcher_->Enable(1, 0), S_OK);
  // Half a second of a steady level, 1/8 of full scale.
  std::vector<uint8_t> pcm24;
  // The little-endian bytes make 0x100000, which is 1/8 of the 24-bit range of 0x800000 and
  // becomes 4096 in 16 bits.
  for (int i = 0; i < 11025; ++i) pcm24.insert(pcm24.end(), {0x00, 0x00, 0x10});
  const auto bytes = std::as_bytes(std::span(pcm24));
  EXPECT_EQ(second_->Push({.data = {bytes.begin(), bytes.end()}, .start = 0, .stop = 5'000'000}),
            S_OK);

  EXPECT_EQ(sink_->input().media_type(), MakePcmType(44100, 2, 16));
  const std::vector<int16_t> out = sink_->Values<int16_t>();
  const size_t frames = out.size() / 2;
  // Half a second is 22050 frames at the output's rate. Up to a tenth may still be missing, as a
  // resampler can hold some back.
  EXPECT_GT(frames, 22050u * 9 / 10);
  EXPECT_LE(frames, 22050u);
  // Only the middle half is checked, away from the edges, where resampling may not have settled.
  // Both sides must be equal because the source is mono.
  for (size_t i = frames / 4; i < frames * 3 / 4; ++i) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
    ASSERT_NEAR(out[2 * i], 4096, 8) << i;
  }
}

TEST_F(StreamSwitcherTest, EndsTheStreamOfTheActiveInputOnly) {
  // The waiting input's end is accepted but goes no further; passing it on would stop the sound of
  // the active one.
  EXPECT_EQ(second_->output().DeliverEndOfStream(), S_OK);
  EXPECT_FALSE(sink_->input().at_end_of_stream());
  EXPECT_EQ(first_->output().DeliverEndOfStream(), S_OK);
  EXPECT_TRUE(sink_->input().at_end_of_stream());
}

TEST_F(StreamSwitcherTest, ListsTheTwoInputsBeforeTheOutput) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(switcher_->EnumPins(&pins), S_OK);
  std::vector<PIN_DIRECTION> directions;
  // The pin is released after each round, before Next writes the following one into the same
  // pointer.
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.reset()) {
    PIN_DIRECTION direction{};
    pin->QueryDirection(&direction);
    directions.push_back(direction);
  }
  // SetUp relies on this order when it takes pin 1 as the second input.
  EXPECT_THAT(directions, ElementsAreArray({PINDIR_INPUT, PINDIR_INPUT, PINDIR_OUTPUT}));
}

}  // namespace
}  // namespace tarvo::test
