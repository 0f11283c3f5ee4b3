/*
 * Takes samples pushed from upstream, refusing them while the filter is stopped, the pin is
 * flushing or an earlier format change has failed. Receive asks CheckStreaming first, then copies
 * the sample's properties into the pin, where a subclass reads them after calling this version.
 * The allocator settled during connection is decommitted when the pin goes inactive and dropped
 * when the connection breaks. The flushing and error flags are atomic, since flushes do not wait
 * for the streaming thread here.
 */
#include "filter_base/base_input_pin.h"

#include "base/hresult.h"
#include "filter_base/mem_allocator.h"

namespace tarvo::base_classes_port {

BaseInputPin::BaseInputPin(BaseFilter* filter) : Extends(filter, PINDIR_INPUT) {}

HRESULT BaseInputPin::GetAllocator(IMemAllocator** allocator) {
  base::AutoLock hold(lock());
  // Created on the first request and handed out again until NotifyAllocator replaces it or
  // BreakConnect drops it.
  if (!allocator_) allocator_ = MakeCom<MemAllocator>();
  return allocator_.CopyTo(allocator);
}

HRESULT BaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
  if (!allocator) return E_POINTER;
  base::AutoLock hold(lock());
  allocator_ = allocator;
  read_only_ = read_only;
  return S_OK;
}

HRESULT BaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT BaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // S_FALSE, the answer during a flush, must also end the call, so the test is against S_OK and
  // not for failure.
  if (const HRESULT result = CheckStreaming(); result != S_OK) return result;
  RETURN_IF_FAILED(ReadSampleProperties(sample));
  if (!sample_properties_.pMediaType || CheckMediaType(sample_type_) == S_OK) return S_OK;

  // The upstream filter should have asked with QueryAccept first.
  EndOfStream();
  runtime_error_ = true;
  filter()->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED);
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT BaseInputPin::ReadSampleProperties(IMediaSample* sample) {
  AM_SAMPLE2_PROPERTIES& out = sample_properties_;
  if (const auto sample2 = base::Query<IMediaSample2>(sample)) {
    RETURN_IF_FAILED(sample2->GetProperties(sizeof(out), reinterpret_cast<BYTE*>(&out)));
  } else {
    // Assigning the whole structure zeroes the fields not named, so no flag or time survives from
    // the previous sample.
    out = {.cbData = sizeof(out),
           .lActual = sample->GetActualDataLength(),
           .dwStreamId = AM_STREAM_MEDIA,
           .cbBuffer = sample->GetSize()};
    RETURN_IF_FAILED(sample->GetPointer(&out.pbBuffer));
    if (sample->IsDiscontinuity() == S_OK) out.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
    if (sample->IsPreroll() == S_OK) out.dwSampleFlags |= AM_SAMPLE_PREROLL;
    if (sample->IsSyncPoint() == S_OK) out.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
    const HRESULT timed = sample->GetTime(&out.tStart, &out.tStop);
    // GetTime may succeed with a start time alone. Any success validates the start, but only S_OK
    // validates the stop as well.
    if (SUCCEEDED(timed)) out.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (timed == S_OK) out.dwSampleFlags |= AM_SAMPLE_STOPVALID;
  }

  // Cleared first, so that a sample without a type cannot leave a pointer to an earlier one. If
  // there is a type, sample_type_ takes over the allocated copy and pMediaType points into this
  // pin.
  out.pMediaType = nullptr;
  out.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
  if (AM_MEDIA_TYPE* type = nullptr; sample->GetMediaType(&type) == S_OK && type) {
    sample_type_ = MediaType::Adopt(type);
    out.pMediaType = &sample_type_;
    out.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  }
  return S_OK;
}

HRESULT BaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  if (!samples || !processed) return E_POINTER;
  // *processed counts the accepted samples: if the third of five gets S_FALSE, it stays at 2 and
  // S_FALSE is returned.
  for (*processed = 0; *processed < count; ++*processed) {
    if (const HRESULT result = Receive(samples[*processed]); result != S_OK) return result;
  }
  return S_OK;
}

HRESULT BaseInputPin::ReceiveCanBlock() {
  // A filter that passes samples on blocks when a filter behind it does; any other is assumed to.
  bool passes_on = false;
  for (int i = 0; i < filter()->GetPinCount(); ++i) {
    const BasePin* pin = filter()->GetPin(i);
    const ComPtr<IPin> next = pin && pin->direction() == PINDIR_OUTPUT ? pin->peer() : nullptr;
    if (!next) continue;
    const auto transport = next.As<IMemInputPin>();
    if (!transport || transport->ReceiveCanBlock() != S_FALSE) return S_OK;
    passes_on = true;
  }
  return passes_on ? S_FALSE : S_OK;
}

HRESULT BaseInputPin::BeginFlush() {
  flushing_ = true;
  return S_OK;
}

HRESULT BaseInputPin::EndFlush() {
  // The error goes first: were flushing_ cleared before it, a sample arriving in between would be
  // refused for an error that the flush has ended.
  runtime_error_ = false;
  flushing_ = false;
  return S_OK;
}

HRESULT BaseInputPin::BreakConnect() {
  if (allocator_) allocator_->Decommit();
  allocator_.reset();
  return S_OK;
}

HRESULT BaseInputPin::Inactive() {
  runtime_error_ = false;
  flushing_ = false;
  // Frees an upstream thread that waits for a buffer.
  return allocator_ ? allocator_->Decommit() : S_OK;
}

HRESULT BaseInputPin::CheckStreaming() {
  // The order sets the priority: a stopped filter reports the wrong state even while flushing, and
  // a flush hides a runtime error.
  if (filter()->IsStopped()) return VFW_E_WRONG_STATE;
  if (flushing_) return S_FALSE;
  return runtime_error_ ? VFW_E_RUNTIME_ERROR : S_OK;
}

HRESULT BaseInputPin::PassNotify(Quality quality) {
  ComPtr<IQualityControl> target = quality_sink();
  if (!target) target = peer().As<IQualityControl>();
  return target ? target->Notify(filter(), quality) : VFW_E_NOT_FOUND;
}

}  // namespace tarvo::base_classes_port
