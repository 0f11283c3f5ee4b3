/*
 * Connects to an input pin's IMemInputPin, settles on an allocator with it and then sends the
 * stream through both. Samples travel over transport_, while end of stream, flushes and new
 * segments go to the peer's IPin. transport_lock_ guards the two pointers only for as long as it
 * takes to copy or swap them; calls are made on counted copies, so a blocked call neither holds
 * the lock nor loses its object.
 */
#include "filter_base/base_output_pin.h"

#include <algorithm>
#include <utility>

#include "base/hresult.h"
#include "filter_base/mem_allocator.h"

namespace tarvo::base_classes_port {

BaseOutputPin::BaseOutputPin(BaseFilter* filter) : BasePin(filter, PINDIR_OUTPUT) {}

HRESULT BaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT BaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

HRESULT BaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT BaseOutputPin::CheckConnect(IPin* peer) {
  RETURN_IF_FAILED(BasePin::CheckConnect(peer));
  return base::Query<IMemInputPin>(peer) ? S_OK : E_NOINTERFACE;
}

HRESULT BaseOutputPin::CompleteConnect(IPin* peer) {
  ComPtr<IMemInputPin> transport;
  RETURN_IF_FAILED(base::QueryInterface(peer, &transport));
  ComPtr<IMemAllocator> allocator;
  // Calls into the other pin, so it runs before transport_lock_ is taken. If it fails, the members
  // are untouched.
  RETURN_IF_FAILED(DecideAllocator(transport.get(), &allocator));
  base::AutoLock hold(transport_lock_);
  // The locals outlive the lock, so whatever they receive in the swap is released after unlocking.
  std::swap(transport_, transport);
  std::swap(allocator_, allocator);
  return S_OK;
}

HRESULT BaseOutputPin::BreakConnect() {
  ComPtr<IMemInputPin> transport;
  ComPtr<IMemAllocator> allocator;
  {
    base::AutoLock hold(transport_lock_);
    std::swap(transport_, transport);
    std::swap(allocator_, allocator);
  }
  // Also reached after an attempt that failed before CompleteConnect stored anything, when there
  // is no allocator.
  if (allocator) allocator->Decommit();
  return S_OK;
}

HRESULT BaseOutputPin::Active() {
  const auto pool = allocator();
  // Buffers can be had only after Commit. A failure here makes the filter's Pause fail and stop
  // again.
  return pool ? pool->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT BaseOutputPin::Inactive() {
  const auto pool = allocator();
  // Decommitting also releases a streaming thread that is blocked in GetDeliveryBuffer, which must
  // happen before the filter can wait for that thread.
  return pool ? pool->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT BaseOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  ALLOCATOR_PROPERTIES request = {};
  // The requirements are optional: BaseInputPin answers E_NOTIMPL, which leaves a request of zeros
  // with an alignment of 1.
  if (FAILED(input->GetAllocatorRequirements(&request))) request = {};
  if (request.cbAlign == 0) request.cbAlign = 1;

  ComPtr<IMemAllocator> candidate;
  // A missing allocator, a refused buffer size and a refusal by the input pin all lead to the
  // fallback. If that is refused too, the connection fails.
  if (FAILED(input->GetAllocator(&candidate)) || !candidate ||
      FAILED(OfferAllocator(input, candidate.get(), request))) {
    candidate = MakeCom<MemAllocator>();
    RETURN_IF_FAILED(OfferAllocator(input, candidate.get(), request));
  }
  return candidate.CopyTo(allocator);
}

// request is passed by value, so sizes raised for the first allocator do not carry over to the
// second.
HRESULT BaseOutputPin::OfferAllocator(IMemInputPin* input, IMemAllocator* allocator,
                                      ALLOCATOR_PROPERTIES request) {
  // The size is set before the input pin hears of the allocator, so it is told only of one that
  // met the request. FALSE means that the samples are not read-only.
  RETURN_IF_FAILED(DecideBufferSize(allocator, &request));
  return input->NotifyAllocator(allocator, FALSE);
}

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                         REFERENCE_TIME* stop, DWORD flags) {
  const auto pool = allocator();
  return pool ? pool->GetBuffer(sample, start, stop, flags) : E_NOINTERFACE;
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
  const auto next = transport();
  return next ? next->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndOfStream() {
  const auto next = peer();
  return next ? next->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverBeginFlush() {
  const auto next = peer();
  return next ? next->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverEndFlush() {
  const auto next = peer();
  return next ? next->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT BaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  const auto next = peer();
  return next ? next->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

ComPtr<IMemAllocator> BaseOutputPin::allocator() const {
  base::AutoLock hold(transport_lock_);
  return allocator_;
}

ComPtr<IMemInputPin> BaseOutputPin::transport() const {
  base::AutoLock hold(transport_lock_);
  return transport_;
}

HRESULT RequestBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, long count,
                       long size) {
  if (!allocator || !request) return E_POINTER;
  // Raises the request but never lowers it: 3 buffers of 1000 bytes with a count of 1 and a size
  // of 4096 become 3 buffers of 4096. An alignment of 0 becomes 1, and a negative prefix 0.
  request->cBuffers = std::max(request->cBuffers, count);
  request->cbBuffer = std::max(request->cbBuffer, size);
  request->cbAlign = std::max(request->cbAlign, 1L);
  request->cbPrefix = std::max(request->cbPrefix, 0L);
  ALLOCATOR_PROPERTIES actual = {};
  RETURN_IF_FAILED(allocator->SetProperties(request, &actual));
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

}  // namespace tarvo::base_classes_port
