/*
 * Passes samples from an input pin to an output pin through a subclass's Transform. Receive
 * obtains an output buffer, copies the timing, transforms and delivers, all within the upstream
 * call. Stream events go straight on to the output pin. Pause and Stop bracket streaming with
 * StartStreaming and StopStreaming, both under `receive_lock_`.
 */
#include "filter_base/transform_filter.h"

#include <utility>

#include "base/hresult.h"
#include "filter_base/sample_data.h"

namespace tarvo::base_classes_port {

TransformFilter::TransformFilter(const CLSID& clsid, IUnknown* outer)
    : BaseFilter(clsid, outer), input_(this), output_(this, &input_) {}

BasePin* TransformFilter::GetPin(int index) {
  if (index == 0) return &input_;
  return index == 1 ? &output_ : nullptr;
}

HRESULT TransformFilter::Stop() {
  base::AutoLock hold(lock());
  if (IsStopped()) return S_OK;
  // New samples are refused from here on, and decommitting frees a Receive that waits for a buffer.
  set_state(State_Stopped);
  // Pause skips StartStreaming for an unconnected filter, so there is nothing to undo.
  if (!input_.IsConnected() || !output_.IsConnected()) return S_OK;
  input_.Inactive();
  output_.Inactive();
  // Taking this lock before the pins go inactive could mean waiting for a Receive that itself
  // waits for a buffer.
  base::AutoLock hold_receive(receive_lock_);
  return StopStreaming();
}

HRESULT TransformFilter::Pause() {
  base::AutoLock hold(lock());
  // StartStreaming is for leaving the stopped state only, not for pausing a running filter.
  if (!IsStopped()) return BaseFilter::Pause();
  if (!input_.IsConnected() || !output_.IsConnected()) {
    // Nothing will ever come, and a renderer must not wait for it.
    output_.DeliverEndOfStream();
    set_state(State_Paused);
    return S_OK;
  }
  base::AutoLock hold_receive(receive_lock_);
  sample_skipped_ = false;
  RETURN_IF_FAILED(StartStreaming());
  const HRESULT result = BaseFilter::Pause();
  if (FAILED(result)) StopStreaming();
  return result;
}

HRESULT TransformFilter::SetMediaType(PIN_DIRECTION, const MediaType&) { return S_OK; }

HRESULT TransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }

HRESULT TransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }

HRESULT TransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT TransformFilter::StartStreaming() { return S_OK; }

HRESULT TransformFilter::StopStreaming() { return S_OK; }

HRESULT TransformFilter::GetOutputSample(IMediaSample** sample) {
  RETURN_IF_FAILED(output_.GetDeliveryBuffer(sample));
  AM_MEDIA_TYPE* changed = nullptr;
  // The downstream side can attach a new type to the buffer it hands out. The output pin must
  // switch to it before Transform writes in that format.
  if ((*sample)->GetMediaType(&changed) != S_OK || !changed) return S_OK;
  return output_.SetMediaType(MediaType::Adopt(changed));
}

HRESULT TransformFilter::Receive(IMediaSample* sample) {
  if (input_.sample_properties().dwStreamId != AM_STREAM_MEDIA) return output_.Deliver(sample);
  ComPtr<IMediaSample> transformed;
  RETURN_IF_FAILED(GetOutputSample(&transformed));
  CopySampleTiming(sample, transformed.get());
  // This must follow CopySampleTiming, which overwrites the flag. If sample 5 is skipped, sample 6
  // gets the mark; if 6 is skipped as well, the flag is set again and 7 gets it.
  if (std::exchange(sample_skipped_, false)) transformed->SetDiscontinuity(TRUE);
  const HRESULT result = Transform(sample, transformed.get());
  if (result == S_OK) return output_.Deliver(transformed.get());
  sample_skipped_ = true;
  // From Receive, S_FALSE would tell the upstream filter to stop.
  return FAILED(result) ? result : S_OK;
}

// Reached when a subclass overrides neither this nor Receive.
HRESULT TransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Nothing is queued here, so the end can go on at once; a subclass that holds data back has to
// deliver it first.
HRESULT TransformFilter::EndOfStream() { return output_.DeliverEndOfStream(); }

HRESULT TransformFilter::BeginFlush() { return output_.DeliverBeginFlush(); }

HRESULT TransformFilter::EndFlush() { return output_.DeliverEndFlush(); }

HRESULT TransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return output_.DeliverNewSegment(start, stop, rate);
}

HRESULT TransformFilter::AlterQuality(Quality) { return S_FALSE; }

}  // namespace tarvo::base_classes_port
