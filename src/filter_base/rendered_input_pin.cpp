/*
 * Remembers an end of stream that arrives before the filter runs, so that Run can report it.
 */
#include "filter_base/rendered_input_pin.h"

namespace tarvo::base_classes_port {

HRESULT RenderedInputPin::EndOfStream() {
  if (const HRESULT result = CheckStreaming(); result != S_OK) return result;
  at_end_of_stream_ = true;
  if (filter()->state() == State_Running) CompleteOnce();
  return S_OK;
}

HRESULT RenderedInputPin::EndFlush() {
  // After a flush, new data may end again within the same run.
  at_end_of_stream_ = false;
  complete_sent_ = false;
  return BaseInputPin::EndFlush();
}

HRESULT RenderedInputPin::Active() {
  at_end_of_stream_ = false;
  complete_sent_ = false;
  return BaseInputPin::Active();
}

HRESULT RenderedInputPin::Run(REFERENCE_TIME) {
  complete_sent_ = false;
  if (at_end_of_stream_) CompleteOnce();
  return S_OK;
}

void RenderedInputPin::CompleteOnce() {
  // The exchange lets one caller through if EndOfStream and Run arrive here together.
  if (!complete_sent_.exchange(true)) filter()->NotifyEvent(EC_COMPLETE, S_OK);
}

}  // namespace tarvo::base_classes_port
