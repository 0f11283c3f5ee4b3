#pragma once

#include <atomic>

#include "filter_base/base_input_pin.h"

namespace tarvo::base_classes_port {

// The input pin of a filter that consumes its stream: sends EC_COMPLETE when the stream has ended
// and the filter runs, once for each run.
class RenderedInputPin : public BaseInputPin {
 public:
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP EndFlush() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME start) override;

  bool at_end_of_stream() const { return at_end_of_stream_; }

 protected:
  using BaseInputPin::BaseInputPin;

 private:
  void CompleteOnce();

  std::atomic<bool> at_end_of_stream_ = false;
  std::atomic<bool> complete_sent_ = false;
};

}  // namespace tarvo::base_classes_port
