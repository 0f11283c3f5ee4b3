#pragma once

#include "filter_base/base_pin.h"

namespace tarvo {

class BaseSplitter;

// A splitter's input. Nothing is pushed to it: it connects to a pin that offers IAsyncReader and
// hands that to the splitter. Used on the thread that builds the graph.
class BaseSplitterInputPin : public base_classes_port::BasePin {
 public:
  explicit BaseSplitterInputPin(BaseSplitter* splitter);

  STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
  STDMETHODIMP EndFlush() override { return E_NOTIMPL; }

  HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;

 private:
  BaseSplitter* const splitter_;
};

}  // namespace tarvo
