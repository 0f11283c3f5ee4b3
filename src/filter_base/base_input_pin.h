#pragma once

#include <atomic>

#include "filter_base/base_pin.h"

namespace tarvo::base_classes_port {

// An input pin that samples are pushed to. A subclass overrides Receive and calls this one first.
// Receive, EndOfStream and NewSegment arrive on the upstream filter's streaming thread, flushes on
// any thread.
class BaseInputPin : public Extends<BasePin, IMemInputPin> {
 public:
  // IMemInputPin. Receive checks the state and a format change, and keeps the sample's properties.
  STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  // These only set and clear the flushing flag.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // S_OK when samples are welcome, S_FALSE while flushing, else why they are not.
  virtual HRESULT CheckStreaming();
  // Passes a quality message to the quality sink, or else upstream.
  HRESULT PassNotify(Quality quality);

  bool IsFlushing() const { return flushing_; }
  // The connection's allocator, or null. It changes only while the filter is stopped.
  IMemAllocator* allocator() const { return allocator_.get(); }
  bool IsReadOnly() const { return read_only_; }
  // Of the sample in Receive. pMediaType is valid only when AM_SAMPLE_TYPECHANGED is set.
  const AM_SAMPLE2_PROPERTIES& sample_properties() const { return sample_properties_; }

 protected:
  explicit BaseInputPin(BaseFilter* filter);

 private:
  HRESULT ReadSampleProperties(IMediaSample* sample);

  ComPtr<IMemAllocator> allocator_;
  bool read_only_ = false;
  std::atomic<bool> flushing_ = false;
  std::atomic<bool> runtime_error_ = false;
  AM_SAMPLE2_PROPERTIES sample_properties_ = {};
  MediaType sample_type_;
};

}  // namespace tarvo::base_classes_port
