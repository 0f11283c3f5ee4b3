/*
 * Tests the transform base classes with two small filters: MonoToLeft writes to a new sample,
 * Halver changes samples in place. SpeakerChain runs both in front of the system's renderer and
 * listens to the sound, while the Transform tests use a FilterChain with a test sink and look at
 * the samples that arrive. Streaming happens on a second thread, which a pause or a lack of
 * buffers can hold; a flush or a stop has to free it before its result is collected.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <future>
#include <numbers>

#include "base/hresult.h"
#include "core/media_time.h"
#include "filter_base/mem_allocator.h"
#include "filter_base/pin_walkers.h"
#include "filter_base/sample_data.h"
#include "filter_base/trans_in_place_filter.h"
#include "support/filters/test_filters.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;
using ::testing::ElementsAre;

constexpr int kRate = 44100;
const MediaType kMono = MakePcmType(kRate, 1, 16);
const MediaType kStereo = MakePcmType(kRate, 2, 16);

// A view, not a copy: Halver writes through it to change the sample's own data.
std::span<int16_t> Pcm(IMediaSample* sample) {
  const auto data = SampleData(sample);
  return {reinterpret_cast<int16_t*>(data.data()), data.size() / 2};
}

// Copies the bytes, so the vector may be a temporary. The times stay unset unless the caller adds
// them.
TestSample PcmSample(const std::vector<int16_t>& pcm) {
  const auto bytes = std::as_bytes(std::span(pcm));
  return {.data = {bytes.begin(), bytes.end()}};
}

// Puts mono on the left of a stereo pair, and skips empty samples.
class MonoToLeft : public TransformFilter {
 public:
  HRESULT CheckInputType(const MediaType& type) override { return type == kMono ? S_OK : E_FAIL; }
  HRESULT CheckTransform(const MediaType&, const MediaType& output) override {
    return output == kStereo ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int index, MediaType* type) override {
    *type = kStereo;
    return index == 0 ? S_OK : VFW_S_NO_MORE_ITEMS;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // Two buffers of 44,100 bytes. A block of StreamTone needs 4410 frames x 4 bytes = 17,640. The
    // test that stops a waiting thread relies on there being two.
    return RequestBuffers(allocator, request, 2, kRate);
  }
  HRESULT Transform(IMediaSample* input, IMediaSample* output) override {
    std::vector<int16_t> stereo;
    for (const int16_t value : Pcm(input)) stereo.insert(stereo.end(), {value, 0});
    // S_FALSE tells the base class to deliver nothing for this input; it is not an error, and the
    // push still returns S_OK.
    return stereo.empty() ? S_FALSE : SetSampleData(output, std::as_bytes(std::span(stereo)));
  }
};

class Halver : public TransInPlaceFilter {
 public:
  HRESULT CheckInputType(const MediaType& type) override { return S_OK; }
  HRESULT Transform(IMediaSample* sample) override {
    // The division rounds towards zero: -20 becomes -10, and so would -21.
    for (int16_t& value : Pcm(sample)) value /= 2;
    return S_OK;
  }
};

// Streams a tone of amplitude 0.5 in blocks of 0.1 s; gives the result that ended it.
std::future<HRESULT> StreamTone(TestSource& source, double hertz, int blocks) {
  // The source is captured by reference and must outlive the task, which is why TearDown waits for
  // the future before it releases the source.
  return std::async(std::launch::async, [=, &source] {
    constexpr int kFrames = kRate / 10;
    source.output().DeliverNewSegment(0, MAXLONGLONG, 1.0);
    for (int block = 0; block < blocks; ++block) {
      std::vector<int16_t> pcm(kFrames);
      for (int i = 0; i < kFrames; ++i) {
        // The phase restarts with every block. That leaves no jump as long as a block holds whole
        // cycles: 100 at 1000 Hz, 50 at 500 Hz. A pitch that is not a multiple of 10 Hz would
        // click.
        pcm[i] = 16384 * std::sin(2 * std::numbers::pi * hertz * i / kRate);
      }
      TestSample sample = PcmSample(pcm);
      // Multiplying before dividing keeps the times exact, and each stop equals the next start:
      // block 3 lasts from 0.3 s to 0.4 s.
      sample.start = block * kUnitsPerSecond / 10;
      sample.stop = (block + 1) * kUnitsPerSecond / 10;
      // With INT_MAX blocks this is the way out in practice: the first push that a flush or a stop
      // turns away ends the task with its result.
      if (const HRESULT result = source.Push(sample); result != S_OK) return result;
    }
    return source.output().DeliverEndOfStream();
  });
}

// A source, a transform and an in-place filter in front of the system's DirectSound renderer.
class SpeakerChain : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IBaseFilter, filters_[3].PutVoid()));
    // The chain is optional because it can be built only once the fourth filter exists.
    chain_.emplace(
        std::vector{filters_[0].get(), filters_[1].get(), filters_[2].get(), filters_[3].get()});
    ASSERT_HRESULT_SUCCEEDED(chain_->Connect());
    ASSERT_HRESULT_SUCCEEDED(chain_->graph->SetDefaultSyncSource());
  }

  void TearDown() override {
    // The order matters. The graph lets go of the filters first, then the streaming thread
    // finishes with the source, and then the extra reference to the first filter goes. Only then
    // can each Release bring its count to 0 and show that nothing leaked.
    chain_.reset();
    // A future whose result was already taken is no longer valid, and asking it again is not
    // allowed.
    if (streaming_.valid()) streaming_.get();
    source_.reset();
    for (auto& filter : filters_) EXPECT_EQ(filter.Detach()->Release(), 0u);
    EXPECT_EQ(MemAllocator::live_count(), 0);
  }

  ComPtr<TestSource> source_ = MakeCom<TestSource>(kMono);
  ComPtr<IBaseFilter> filters_[4] = {source_, MakeCom<MonoToLeft>(), MakeCom<Halver>(), nullptr};
  std::future<HRESULT> streaming_;
  std::optional<FilterChain> chain_;
};

TEST_F(SpeakerChain, IsHeardAndFollowsPauseFlushAndStopInRealTime) {
  Listener speaker;
  ASSERT_HRESULT_SUCCEEDED(chain_->control->Run());
  streaming_ = StreamTone(*source_, 1000, INT_MAX);
  ASSERT_TRUE(speaker.WaitForTone(1000));
  const Sound heard = speaker.Record(0.5);
  // The tone starts at amplitude 0.5 and Halver makes it 0.25. MonoToLeft writes zeros on the
  // right, so the other channel must be silent.
  EXPECT_NEAR(heard.Channel(0).ToneLevel(1000), 0.25, 0.01);
  EXPECT_LT(heard.Channel(1).Peak(), 0.001);

  ASSERT_HRESULT_SUCCEEDED(chain_->control->Pause());
  EXPECT_TRUE(speaker.WaitForSilence());

  // The flush frees the streaming thread, which the paused renderer holds.
  ASSERT_HRESULT_SUCCEEDED(source_->output().DeliverBeginFlush());
  EXPECT_NE(streaming_.get(), S_OK);
  ASSERT_HRESULT_SUCCEEDED(source_->output().DeliverEndFlush());
  // A new pitch tells the new stream from any remains of the first one.
  streaming_ = StreamTone(*source_, 500, INT_MAX);
  ASSERT_HRESULT_SUCCEEDED(chain_->control->Run());
  EXPECT_TRUE(speaker.WaitForTone(500));

  ASSERT_HRESULT_SUCCEEDED(chain_->control->Stop());
  EXPECT_NE(streaming_.get(), S_OK);
  EXPECT_TRUE(speaker.WaitForSilence());
}

TEST_F(SpeakerChain, CompletesAtTheEndOfEachRun) {
  for (int run = 0; run < 2; ++run) {
    ASSERT_HRESULT_SUCCEEDED(chain_->control->Run());
    // Three blocks make 0.3 s of sound. The second pass shows that the chain can run again after
    // it has completed and stopped.
    streaming_ = StreamTone(*source_, 1000, 3);
    EXPECT_TRUE(WaitUntil([&] { return chain_->TakeEvent(EC_COMPLETE); }));
    // The system's renderer may hold the end of the stream until the filter stops: on Wine it
    // waits to see its play cursor reach the end of the data, and can miss that moment.
    ASSERT_HRESULT_SUCCEEDED(chain_->control->Stop());
    EXPECT_EQ(streaming_.get(), S_OK);
  }
}

TEST_F(SpeakerChain, PassesSeekingAndQualityUpstream) {
  LONGLONG position = 5 * kUnitsPerSecond;
  ASSERT_HRESULT_SUCCEEDED(chain_->graph.As<IMediaSeeking>()->SetPositions(
      &position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  // The seek was given to the graph and had to pass both transforms to reach the source.
  EXPECT_EQ(source_->output().sought_position(), 5 * kUnitsPerSecond);

  ComPtr<IPin> last;
  // This is the pin that feeds the renderer, so the message enters where a renderer would send it
  // and must climb through both filters.
  ASSERT_HRESULT_SUCCEEDED(GetFirstPinByDirection(&last, filters_[2].get(), PINDIR_OUTPUT));
  EXPECT_EQ(last.As<IQualityControl>()->Notify(filters_[3].get(), {}), S_OK);
  EXPECT_EQ(source_->output().quality_messages, 1);
}

TEST(Transform, CarriesTimingAndMarksTheGapAfterASkippedSample) {
  FilterChain chain(kMono, {MakeCom<MonoToLeft>().get()});
  ASSERT_HRESULT_SUCCEEDED(chain.Start());
  // The empty sample is skipped by MonoToLeft. Nothing reaches the sink, but the next sample has
  // to carry the discontinuity mark.
  EXPECT_EQ(chain.source->Push({}), S_OK);
  TestSample sample = PcmSample({7, 8});
  sample.start = 10;
  sample.preroll = true;
  EXPECT_EQ(chain.source->Push(sample), S_OK);

  const auto samples = chain.sink->samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_THAT(chain.sink->Values<int16_t>(), ElementsAre(7, 0, 8, 0));
  EXPECT_EQ(samples[0].start, 10);
  // Only the start was set, so no stop time may be made up on the way.
  EXPECT_FALSE(samples[0].stop);
  EXPECT_TRUE(samples[0].preroll && samples[0].discontinuity);
}

TEST(Transform, RefusesSamplesWhileFlushingAndAfterAFormatItCannotTake) {
  FilterChain chain(kMono, {MakeCom<MonoToLeft>().get()});
  ASSERT_HRESULT_SUCCEEDED(chain.Start());
  chain.source->output().DeliverBeginFlush();
  EXPECT_EQ(chain.source->Push(PcmSample({1})), S_FALSE);
  chain.source->output().DeliverEndFlush();

  // MonoToLeft takes mono only, so a change to stereo in mid-stream is an error: the graph is told
  // to abort, the sink gets the end of the stream, and later samples are refused.
  EXPECT_EQ(chain.source->Push({.type = kStereo}), VFW_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(chain.TakeEvent(EC_ERRORABORT));
  EXPECT_TRUE(chain.sink->input().at_end_of_stream());
  EXPECT_EQ(chain.source->Push(PcmSample({2})), VFW_E_RUNTIME_ERROR);

  // A flush clears the error. Sample 2 was refused before it, so the sink holds only the pair made
  // from 3.
  chain.source->Flush();
  EXPECT_EQ(chain.source->Push(PcmSample({3})), S_OK);
  EXPECT_THAT(chain.sink->Values<int16_t>(), ElementsAre(3, 0));
}

TEST(Transform, StopFreesAThreadThatWaitsForAnOutputBuffer) {
  const auto filter = MakeCom<MonoToLeft>();
  FilterChain chain(kMono, {filter.get()});
  ASSERT_HRESULT_SUCCEEDED(chain.Start());
  ComPtr<IMediaSample> held[2];
  // Taking both output buffers makes the transform wait for one when the next sample comes in.
  for (auto& sample : held) ASSERT_EQ(filter->output().GetDeliveryBuffer(&sample), S_OK);
  auto pushed = std::async(std::launch::async, [&] { return chain.source->Push(PcmSample({1})); });
  // The filter holds its receive lock while it processes a sample, so failing to get it shows that
  // the pushed sample is inside. A lock won by the probe is released at once.
  ASSERT_TRUE(WaitUntil(
      [&] { return !std::unique_lock(filter->receive_lock(), std::try_to_lock).owns_lock(); }));
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_HRESULT_FAILED(pushed.get());
}

TEST(Transform, InPlaceCopiesOnlyForAPinThatNeedsOtherBuffers) {
  for (const bool demanding : {false, true}) {
    FilterChain chain(kMono, {MakeCom<Halver>().get()});
    if (demanding) chain.sink->requirements = {.cBuffers = 1, .cbAlign = 64};
    ASSERT_HRESULT_SUCCEEDED(chain.Start());
    // Without demands one allocator serves both connections and the samples pass through uncopied.
    // With an alignment of 64 the sink gets its own, and the filter has to copy; the data must
    // come out the same.
    EXPECT_EQ(chain.source->output().allocator() != chain.sink->input().allocator(), demanding);
    EXPECT_EQ(chain.source->Push(PcmSample({10, -20})), S_OK);
    EXPECT_THAT(chain.sink->Values<int16_t>(), ElementsAre(5, -10));
  }
}

}  // namespace
}  // namespace tarvo::test
