#pragma once

#include "filter_base/base_filter.h"
#include "filter_base/transform_pins.h"

namespace tarvo::base_classes_port {

// A filter with one input and one output pin that works on the upstream streaming thread. A
// subclass supplies the four pure functions, and either Transform or Receive.
//
// Receive, EndOfStream, NewSegment, EndFlush, StartStreaming and StopStreaming run under
// receive_lock(), so what only they touch needs no further guard. BeginFlush and the negotiation
// run under the filter lock, which is always taken first.
class TransformFilter : public BaseFilter {
 public:
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  int GetPinCount() override { return 2; }
  BasePin* GetPin(int index) override;

  // Negotiation. The checks accept with S_OK only. All but the first are called only while the
  // input pin is connected.
  virtual HRESULT CheckInputType(const MediaType& input) = 0;
  virtual HRESULT CheckTransform(const MediaType& input, const MediaType& output) = 0;
  virtual HRESULT GetMediaType(int index, MediaType* output) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  // Told of the steps of either pin's connection; S_OK by default.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* peer);
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* peer);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  // True to deliver the input connection's own samples, if the downstream pin agrees.
  virtual bool SharesInputAllocator() { return false; }

  // The filter leaves the stopped state with both pins connected, and returns to it.
  virtual HRESULT StartStreaming();
  virtual HRESULT StopStreaming();

  // Gets an output sample with the input's timing, calls Transform and delivers. A format change
  // that came with `sample` has already been through CheckInputType and SetMediaType.
  virtual HRESULT Receive(IMediaSample* sample);
  // S_FALSE delivers nothing.
  virtual HRESULT Transform(IMediaSample* input, IMediaSample* output);

  // Passed downstream by default.
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // On a downstream thread, under no lock. S_FALSE, the default, passes the message upstream.
  virtual HRESULT AlterQuality(Quality quality);

  TransformInputPin& input() { return input_; }
  TransformOutputPin& output() { return output_; }
  base::Lock& receive_lock() { return receive_lock_; }

 protected:
  explicit TransformFilter(const CLSID& clsid = GUID_NULL, IUnknown* outer = nullptr);

  // Waits for an output sample. A format change that the downstream filter attached to it becomes
  // the output pin's type.
  HRESULT GetOutputSample(IMediaSample** sample);

 private:
  base::Lock receive_lock_;
  TransformInputPin input_;
  TransformOutputPin output_;
  bool sample_skipped_ = false;
};

}  // namespace tarvo::base_classes_port
