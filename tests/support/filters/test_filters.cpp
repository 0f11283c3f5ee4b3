/*
 * Runs filters in a real DirectShow graph between a source that sends samples made by the test and
 * a sink that records what arrives. FilterChain adds the filters in order, links each to the next
 * and runs the graph without a clock; the test then calls Push on the source and reads the sink's
 * samples. Start must come before Push, since it connects the pins and opens the first segment.
 * Recorded samples are shared between the delivering thread and the test under `samples_lock_`.
 * Two helpers at the end check the output types that a filter offers.
 */
#include "support/filters/test_filters.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/hresult.h"
#include "core/media_time.h"
#include "filter_base/pin_walkers.h"
#include "filter_base/sample_data.h"

namespace tarvo::test {

TestSource::Pin::Pin(TestSource* filter, MediaType type, long buffer_size)
    : Extends(filter), offered_(std::move(type)), buffer_size_(buffer_size) {
  duration_ = 3600 * kUnitsPerSecond;
}

// Quality messages are counted for the test and change nothing in the delivery.
HRESULT TestSource::Pin::Notify(IBaseFilter*, Quality) {
  ++quality_messages;
  return S_OK;
}

// Takes just the offered type, so a connection can't settle on another one.
HRESULT TestSource::Pin::CheckMediaType(const MediaType& type) {
  return type == offered_ ? S_OK : S_FALSE;
}

HRESULT TestSource::Pin::GetMediaType(int index, MediaType* type) {
  *type = offered_;
  // The list has one entry.
  return index == 0 ? S_OK : VFW_S_NO_MORE_ITEMS;
}

HRESULT TestSource::Pin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  return base_classes_port::RequestBuffers(allocator, request, 4, buffer_size_);
}

void TestSource::Pin::OnPositionsChanged(int64_t position, int64_t stop) {
  start_position_ = position;
  stop_position_ = stop;
}

TestSource::TestSource(MediaType type, long buffer_size)
    : output_(this, std::move(type), buffer_size) {}

// Sends one sample and returns what the downstream pin answers. A failure to get or fill the
// buffer returns before anything is delivered.
HRESULT TestSource::Push(const TestSample& sample) {
  TestSample copy = sample;  // The setters take no const pointers.
  ComPtr<IMediaSample> out;
  RETURN_IF_FAILED(output_.GetDeliveryBuffer(&out));
  RETURN_IF_FAILED(SetSampleData(out.get(), copy.data));
  // A missing time is passed as null: without a start the sample has no times at all, and without
  // a stop only the start is valid.
  out->SetTime(copy.start ? &*copy.start : nullptr, copy.stop ? &*copy.stop : nullptr);
  // The flags are set even when false, because buffers are used again and could carry the last
  // sample's flags.
  out->SetDiscontinuity(copy.discontinuity);
  out->SetPreroll(copy.preroll);
  out->SetSyncPoint(copy.sync_point);
  if (copy.type) out->SetMediaType(&*copy.type);
  return output_.Deliver(out.get());
}

// What a seek sends downstream. The new segment follows the end of the flush, so that it applies
// to the samples pushed next.
void TestSource::Flush(REFERENCE_TIME segment_start) {
  output_.DeliverBeginFlush();
  output_.DeliverEndFlush();
  output_.DeliverNewSegment(segment_start, MAXLONGLONG, 1.0);
}

HRESULT TestSink::Pin::Receive(IMediaSample* sample) {
  // Called before the base class sees the sample and without the lock, so the hook may block or
  // call samples().
  if (sink_->before_receive) sink_->before_receive();
  // Anything but S_OK, such as a refusal while flushing, goes back to the sender and the sample
  // isn't recorded. The base call also comes first because the properties read below belong to the
  // current sample.
  if (const HRESULT result = RenderedInputPin::Receive(sample); result != S_OK) return result;
  const auto data = SampleData(sample);
  const AM_SAMPLE2_PROPERTIES& properties = sample_properties();
  // Copies the bytes, as the buffer returns to its allocator after this call.
  TestSample copy = {.data = {data.begin(), data.end()},
                     .discontinuity = sample->IsDiscontinuity() == S_OK,
                     .preroll = sample->IsPreroll() == S_OK,
                     .sync_point = sample->IsSyncPoint() == S_OK};
  // Times without their valid flag stay empty, so a test can tell a missing time from 0.
  if (properties.dwSampleFlags & AM_SAMPLE_TIMEVALID) copy.start = properties.tStart;
  if (properties.dwSampleFlags & AM_SAMPLE_STOPVALID) copy.stop = properties.tStop;
  // A type on the sample is a format change: it is recorded and becomes the pin's own type.
  if (properties.pMediaType) SetMediaType(copy.type.emplace(*properties.pMediaType));
  base::AutoLock hold(sink_->samples_lock_);
  sink_->samples_.push_back(std::move(copy));
  return S_OK;
}

HRESULT TestSink::Pin::EndFlush() {
  ++sink_->flushes_;
  return RenderedInputPin::EndFlush();
}

HRESULT TestSink::Pin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) {
  // E_NOTIMPL means no wishes, the usual answer, unless the test sets some.
  if (!sink_->requirements) return E_NOTIMPL;
  *properties = *sink_->requirements;
  return S_OK;
}

HRESULT TestSink::Pin::CheckMediaType(const MediaType& type) {
  return sink_->accepts(type) ? S_OK : S_FALSE;
}

// Returns a copy, so the test can look through it while more samples arrive.
std::vector<TestSample> TestSink::samples() const {
  base::AutoLock hold(samples_lock_);
  return samples_;
}

void TestSink::Forget() {
  base::AutoLock hold(samples_lock_);
  samples_.clear();
}

FilterChain::FilterChain(MediaType source_type, const std::vector<IBaseFilter*>& filters)
    : source(MakeCom<TestSource>(std::move(source_type))), sink(MakeCom<TestSink>()) {
  std::vector<IBaseFilter*> all = filters;
  all.insert(all.begin(), source.get());
  all.push_back(sink.get());
  Add(all);
}

// For tests with their own ends: `source` and `sink` stay null, and Start then sends no segment.
FilterChain::FilterChain(const std::vector<IBaseFilter*>& filters) { Add(filters); }

// Stops the streaming before the members release the filters and the graph.
FilterChain::~FilterChain() { control->Stop(); }

void FilterChain::Add(const std::vector<IBaseFilter*>& filters) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // Unless the test has chosen an apartment.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                              graph.PutVoid()))) {
    throw std::runtime_error("no filter graph manager");
  }
  graph->QueryInterface(IID_IMediaControl, control.PutVoid());
  graph->QueryInterface(IID_IMediaEvent, events.PutVoid());
  // Without a clock nothing waits for its presentation time, so tests run as fast as the filters
  // work.
  graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  for (IBaseFilter* filter : filters) {
    // The graph manager changes repeated names to make them unique.
    graph->AddFilter(filter, L"Filter");
    filters_.emplace_back(filter);
  }
}

// Links neighbours with ConnectDirect, which never puts other filters in between. After a success
// further calls do nothing, so a test can connect early, look at the pins, and call Start later.
HRESULT FilterChain::Connect() {
  for (size_t i = 1; i < filters_.size() && !connected_; ++i) {
    ComPtr<IPin> from;
    ComPtr<IPin> to;
    RETURN_IF_FAILED(GetFirstPinByDirection(&from, filters_[i - 1].get(), PINDIR_OUTPUT));
    RETURN_IF_FAILED(GetFirstUnconnectedInputPin(&to, filters_[i].get()));
    RETURN_IF_FAILED(graph->ConnectDirect(from.get(), to.get(), nullptr));
  }
  connected_ = true;
  return S_OK;
}

HRESULT FilterChain::Start() {
  RETURN_IF_FAILED(Connect());
  RETURN_IF_FAILED(control->Run());
  // Sent after Run, when the pins are active and take it as part of the stream.
  return source ? source->output().DeliverNewSegment(0, MAXLONGLONG, 1.0) : S_OK;
}

// Empties the whole queue without waiting and tells whether `code` was in it. Other events are
// lost, so asking for one code and then for another misses the second if both were queued.
bool FilterChain::TakeEvent(long code) {
  bool found = false;
  long next = 0;
  for (LONG_PTR first = 0, second = 0; events->GetEvent(&next, &first, &second, 0) == S_OK;) {
    events->FreeEventParams(next, first, second);
    found |= next == code;
  }
  return found;
}

std::vector<MediaType> OfferedOutputTypes(IBaseFilter* filter) {
  std::vector<MediaType> offered;
  ComPtr<IPin> output;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(GetFirstPinByDirection(&output, filter, PINDIR_OUTPUT)) ||
      FAILED(output->EnumMediaTypes(&types))) {
    // Marks the test as failed but returns an empty list, so the caller goes on.
    ADD_FAILURE() << "No output pin that lists its types";
    return offered;
  }
  AM_MEDIA_TYPE* type = nullptr;
  while (types->Next(1, &type, nullptr) == S_OK) offered.push_back(MediaType::Adopt(type));
  return offered;
}

void ExpectExtensibleThenPlainPcm(const std::vector<MediaType>& offered, int channels,
                                  DWORD channel_mask, int sample_rate) {
  // In a helper, ASSERT leaves only this function; the calling test continues.
  ASSERT_EQ(offered.size(), 2u);
  const auto* extensible = offered[0].FormatAs<WAVEFORMATEXTENSIBLE>();
  ASSERT_TRUE(extensible);
  EXPECT_EQ(extensible->Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(extensible->Format.nChannels, channels);
  EXPECT_EQ(extensible->Samples.wValidBitsPerSample, 16);
  EXPECT_EQ(extensible->dwChannelMask, channel_mask);
  const WAVEFORMATEX& plain = *offered[1].wave_format();
  EXPECT_EQ(plain.wFormatTag, WAVE_FORMAT_PCM);
  // 16-bit samples take 2 bytes: 6 channels make blocks of 12, and at 48,000 Hz 576,000 bytes a
  // second.
  EXPECT_EQ(plain.nBlockAlign, channels * 2);
  EXPECT_EQ(plain.nAvgBytesPerSec, static_cast<DWORD>(channels * 2 * sample_rate));
}

}  // namespace tarvo::test
