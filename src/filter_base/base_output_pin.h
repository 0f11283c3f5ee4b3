#pragma once

#include "filter_base/base_pin.h"

namespace tarvo::base_classes_port {

// An output pin that pushes samples: it negotiates the allocator, commits it while the filter is
// active, and passes the stream on. The Deliver functions take no lock, and give
// VFW_E_NOT_CONNECTED without a peer.
class BaseOutputPin : public BasePin {
 public:
  // E_UNEXPECTED: these calls are for input pins.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Tries the input pin's allocator, then a MemAllocator.
  virtual HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator);
  // Calls SetProperties on `allocator`; `request` holds what the input pin asked for.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;

  // Waits for a free buffer; fails once the allocator is decommitted.
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start = nullptr,
                            REFERENCE_TIME* stop = nullptr, DWORD flags = 0);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // The connection's allocator, or null.
  ComPtr<IMemAllocator> allocator() const;

 protected:
  explicit BaseOutputPin(BaseFilter* filter);

 private:
  HRESULT OfferAllocator(IMemInputPin* input, IMemAllocator* allocator,
                         ALLOCATOR_PROPERTIES request);
  ComPtr<IMemInputPin> transport() const;

  mutable base::Lock transport_lock_;  // No other lock is taken while this one is held.
  ComPtr<IMemInputPin> transport_;
  ComPtr<IMemAllocator> allocator_;
};

// The usual body of DecideBufferSize: raises `request` to at least `count` buffers of `size` bytes
// and sets it. E_FAIL when the allocator grants smaller buffers.
HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, long count,
                       long size);

}  // namespace tarvo::base_classes_port
