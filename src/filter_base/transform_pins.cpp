#include "filter_base/transform_pins.h"

#include "base/hresult.h"
#include "filter_base/transform_filter.h"

namespace tarvo::base_classes_port {
namespace {

// Whether the buffers that exist are what `input` asks for.
bool MeetsRequirements(IMemAllocator* allocator, IMemInputPin* input) {
  ALLOCATOR_PROPERTIES wanted = {};
  if (FAILED(input->GetAllocatorRequirements(&wanted))) return true;
  ALLOCATOR_PROPERTIES actual = {};
  return SUCCEEDED(allocator->GetProperties(&actual)) && actual.cBuffers >= wanted.cBuffers &&
         actual.cbBuffer >= wanted.cbBuffer && actual.cbAlign >= wanted.cbAlign &&
         actual.cbPrefix >= wanted.cbPrefix;
}

}  // namespace

TransformInputPin::TransformInputPin(TransformFilter* filter)
    : BaseInputPin(filter), transform_(filter) {}

HRESULT TransformInputPin::Receive(IMediaSample* sample) {
  base::AutoLock hold(transform_->receive_lock());
  if (const HRESULT result = BaseInputPin::Receive(sample); result != S_OK) return result;
  if (const AM_MEDIA_TYPE* changed = sample_properties().pMediaType) {
    RETURN_IF_FAILED(SetMediaType(MediaType(*changed)));
  }
  return transform_->Receive(sample);
}

HRESULT TransformInputPin::EndOfStream() {
  base::AutoLock hold(transform_->receive_lock());
  const HRESULT result = CheckStreaming();
  return result == S_OK ? transform_->EndOfStream() : result;
}

HRESULT TransformInputPin::BeginFlush() {
  base::AutoLock hold(lock());
  if (!IsConnected() || !transform_->output().IsConnected()) return VFW_E_NOT_CONNECTED;
  BaseInputPin::BeginFlush();
  return transform_->BeginFlush();
}

HRESULT TransformInputPin::EndFlush() {
  base::AutoLock hold(lock());
  if (!IsConnected() || !transform_->output().IsConnected()) return VFW_E_NOT_CONNECTED;
  // Waits for a Receive that began before the flush, so that nothing old follows it downstream.
  base::AutoLock hold_receive(transform_->receive_lock());
  const HRESULT result = transform_->EndFlush();
  BaseInputPin::EndFlush();
  return result;
}

HRESULT TransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  base::AutoLock hold(transform_->receive_lock());
  BaseInputPin::NewSegment(start, stop, rate);
  return transform_->NewSegment(start, stop, rate);
}

HRESULT TransformInputPin::CheckMediaType(const MediaType& type) {
  const HRESULT result = transform_->CheckInputType(type);
  MediaType output;
  if (result != S_OK || FAILED(transform_->output().ConnectionMediaType(output.Receive()))) {
    return result;
  }
  return transform_->CheckTransform(type, output);
}

HRESULT TransformInputPin::SetMediaType(const MediaType& type) {
  BaseInputPin::SetMediaType(type);
  return transform_->SetMediaType(PINDIR_INPUT, type);
}

HRESULT TransformInputPin::CheckConnect(IPin* peer) {
  RETURN_IF_FAILED(transform_->CheckConnect(PINDIR_INPUT, peer));
  return BaseInputPin::CheckConnect(peer);
}

HRESULT TransformInputPin::CompleteConnect(IPin* peer) {
  return transform_->CompleteConnect(PINDIR_INPUT, peer);
}

HRESULT TransformInputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_INPUT);
  return BaseInputPin::BreakConnect();
}

HRESULT TransformInputPin::CheckStreaming() {
  return transform_->output().IsConnected() ? BaseInputPin::CheckStreaming() : VFW_E_NOT_CONNECTED;
}

TransformOutputPin::TransformOutputPin(TransformFilter* filter, IPin* input)
    : BaseOutputPin(filter), transform_(filter), seeking_(inner(), input) {}

HRESULT TransformOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IMediaSeeking) return ReturnInterface<IMediaSeeking>(&seeking_, out);
  return BaseOutputPin::NonDelegatingQueryInterface(iid, out);
}

HRESULT TransformOutputPin::Notify(IBaseFilter*, Quality quality) {
  const HRESULT result = transform_->AlterQuality(quality);
  return result == S_FALSE ? transform_->input().PassNotify(quality) : result;
}

HRESULT TransformOutputPin::CheckMediaType(const MediaType& type) {
  MediaType input;
  if (FAILED(transform_->input().ConnectionMediaType(input.Receive()))) return E_INVALIDARG;
  return transform_->CheckTransform(input, type);
}

HRESULT TransformOutputPin::GetMediaType(int index, MediaType* type) {
  return transform_->input().IsConnected() ? transform_->GetMediaType(index, type)
                                           : VFW_S_NO_MORE_ITEMS;
}

HRESULT TransformOutputPin::SetMediaType(const MediaType& type) {
  BaseOutputPin::SetMediaType(type);
  return transform_->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT TransformOutputPin::CheckConnect(IPin* peer) {
  if (!transform_->input().IsConnected()) return E_UNEXPECTED;
  RETURN_IF_FAILED(transform_->CheckConnect(PINDIR_OUTPUT, peer));
  return BaseOutputPin::CheckConnect(peer);
}

HRESULT TransformOutputPin::CompleteConnect(IPin* peer) {
  RETURN_IF_FAILED(transform_->CompleteConnect(PINDIR_OUTPUT, peer));
  return BaseOutputPin::CompleteConnect(peer);
}

HRESULT TransformOutputPin::BreakConnect() {
  transform_->BreakConnect(PINDIR_OUTPUT);
  return BaseOutputPin::BreakConnect();
}

HRESULT TransformOutputPin::DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) {
  const ComPtr<IMemAllocator> upstream = transform_->input().allocator();
  if (upstream && transform_->SharesInputAllocator() && MeetsRequirements(upstream.get(), input) &&
      SUCCEEDED(input->NotifyAllocator(upstream.get(), FALSE))) {
    return upstream.CopyTo(allocator);
  }
  return BaseOutputPin::DecideAllocator(input, allocator);
}

HRESULT TransformOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                             ALLOCATOR_PROPERTIES* request) {
  return transform_->DecideBufferSize(allocator, request);
}

}  // namespace tarvo::base_classes_port
