// A source and a sink to put around a filter under test. For test programs that link filter_base.
//
//   FilterChain chain(MakePcmType(44100, 2, 16), {decoder.get()});
//   ASSERT_HRESULT_SUCCEEDED(chain.Start());
//   chain.source->Push({.data = bytes, .start = 0, .stop = 100});  // Returns what Receive did.
//   EXPECT_EQ(chain.sink->samples().size(), 1u);
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "filter_base/base_output_pin.h"
#include "filter_base/media_seeking.h"
#include "filter_base/rendered_input_pin.h"

namespace tarvo::test {

struct TestSample {
  std::vector<std::byte> data;
  std::optional<REFERENCE_TIME> start;
  std::optional<REFERENCE_TIME> stop;
  bool discontinuity = false;
  bool preroll = false;
  bool sync_point = true;
  std::optional<MediaType> type;  // A format change.
};

// Has no thread of its own: it streams on the thread that calls Push and output().Deliver...().
class TestSource : public base_classes_port::BaseFilter {
 public:
  class Pin : public Extends<base_classes_port::BaseOutputPin, MediaSeeking> {
   public:
    Pin(TestSource* filter, MediaType type, long buffer_size);

    STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT CheckMediaType(const MediaType& type) override;
    HRESULT GetMediaType(int index, MediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // What has come from downstream.
    int64_t sought_position() const { return start_position_; }
    std::atomic<int> quality_messages = 0;

   private:
    void OnPositionsChanged(int64_t position, int64_t stop) override;

    const MediaType offered_;
    const long buffer_size_;
  };

  explicit TestSource(MediaType type, long buffer_size = 1 << 20);

  int GetPinCount() override { return 1; }
  base_classes_port::BasePin* GetPin(int index) override { return index ? nullptr : &output_; }

  HRESULT Push(const TestSample& sample);
  // BeginFlush, EndFlush and a new segment, as a seek makes them.
  void Flush(REFERENCE_TIME segment_start = 0);
  Pin& output() { return output_; }

 private:
  Pin output_;
};

// Takes samples as fast as they come and keeps copies. It proposes no types.
class TestSink : public base_classes_port::BaseFilter {
 public:
  class Pin : public base_classes_port::RenderedInputPin {
   public:
    explicit Pin(TestSink* sink) : RenderedInputPin(sink), sink_(sink) {}

    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT CheckMediaType(const MediaType& type) override;

   private:
    TestSink* const sink_;
  };

  TestSink() : input_(this) {}

  int GetPinCount() override { return 1; }
  base_classes_port::BasePin* GetPin(int index) override { return index ? nullptr : &input_; }

  // Has media_type(), segment() and at_end_of_stream().
  Pin& input() { return input_; }
  std::vector<TestSample> samples() const;
  void Forget();
  int flushes() const { return flushes_; }

  // The data of all samples, joined.
  template <typename T = std::byte>
  std::vector<T> Values() const {
    std::vector<T> values;
    for (const TestSample& sample : samples()) {
      const auto* first = reinterpret_cast<const T*>(sample.data.data());
      values.insert(values.end(), first, first + sample.data.size() / sizeof(T));
    }
    return values;
  }

  // To be set before connecting.
  std::function<bool(const MediaType&)> accepts = [](const MediaType&) { return true; };
  // Called on the streaming thread as each sample arrives, before it is looked at: to hold
  // delivery up, as a renderer that waits for its clock does.
  std::function<void()> before_receive;
  std::optional<ALLOCATOR_PROPERTIES> requirements;

 private:
  Pin input_;
  mutable base::Lock samples_lock_;
  std::vector<TestSample> samples_;
  std::atomic<int> flushes_ = 0;
};

// Filters in a row in the system's graph manager, without a clock.
class FilterChain {
 public:
  // `source`, then `filters`, then `sink`.
  FilterChain(MediaType source_type, const std::vector<IBaseFilter*>& filters);
  // `filters` alone.
  explicit FilterChain(const std::vector<IBaseFilter*>& filters);
  ~FilterChain();

  // Connects each filter to the next one's first free input; gives the first failure.
  HRESULT Connect();
  // Connects, unless that is done, and runs. `source` then announces a segment from 0.
  HRESULT Start();
  // Whether the graph has raised `code` since the last call.
  bool TakeEvent(long code);

  const ComPtr<TestSource> source;
  const ComPtr<TestSink> sink;
  ComPtr<IFilterGraph> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;

 private:
  void Add(const std::vector<IBaseFilter*>& filters);

  std::vector<ComPtr<IBaseFilter>> filters_;
  bool connected_ = false;
};

// The media types that the first output pin of `filter` offers, in order.
std::vector<MediaType> OfferedOutputTypes(IBaseFilter* filter);

// Checks that `offered` is 16-bit PCM of more than two channels, first as the extensible format
// with `channel_mask`, then as the plain one.
void ExpectExtensibleThenPlainPcm(const std::vector<MediaType>& offered, int channels,
                                  DWORD channel_mask, int sample_rate);

}  // namespace tarvo::test
