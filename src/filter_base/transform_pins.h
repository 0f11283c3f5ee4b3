#pragma once

#include "filter_base/base_input_pin.h"
#include "filter_base/base_output_pin.h"
#include "filter_base/seeking_pass_through.h"

namespace tarvo::base_classes_port {

class TransformFilter;

// The input pin of a TransformFilter: takes the locks and leaves every decision to the filter.
class TransformInputPin : public BaseInputPin {
 public:
  explicit TransformInputPin(TransformFilter* filter);

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT CheckMediaType(const MediaType& type) override;
  HRESULT SetMediaType(const MediaType& type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT CheckStreaming() override;

 private:
  TransformFilter* const transform_;
};

// The output pin of a TransformFilter. It connects only after the input pin, and passes seeking
// and quality messages upstream.
class TransformOutputPin : public BaseOutputPin {
 public:
  TransformOutputPin(TransformFilter* filter, IPin* input);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality quality) override;

  HRESULT CheckMediaType(const MediaType& type) override;
  HRESULT GetMediaType(int index, MediaType* type) override;
  HRESULT SetMediaType(const MediaType& type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  TransformFilter* const transform_;
  SeekingPassThrough seeking_;
};

}  // namespace tarvo::base_classes_port
