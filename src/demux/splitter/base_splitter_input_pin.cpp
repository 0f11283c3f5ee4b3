/*
 * Makes a pull connection: a peer without IAsyncReader is turned away, the reader of an accepted
 * one goes to the splitter, and breaking the connection has the splitter drop it with all that was
 * built on it.
 */
#include "demux/splitter/base_splitter_input_pin.h"

#include "base/hresult.h"
#include "demux/splitter/base_splitter.h"

namespace tarvo {

BaseSplitterInputPin::BaseSplitterInputPin(BaseSplitter* splitter)
    : BasePin(splitter, PINDIR_INPUT), splitter_(splitter) {}

HRESULT BaseSplitterInputPin::CheckConnect(IPin* peer) {
  RETURN_IF_FAILED(BasePin::CheckConnect(peer));
  return base::Query<IAsyncReader>(peer) ? S_OK : E_NOINTERFACE;
}

HRESULT BaseSplitterInputPin::CompleteConnect(IPin* peer) {
  RETURN_IF_FAILED(BasePin::CompleteConnect(peer));
  ComPtr<IAsyncReader> reader;
  RETURN_IF_FAILED(base::QueryInterface(peer, &reader));
  return splitter_->CompleteInputConnection(std::move(reader));
}

HRESULT BaseSplitterInputPin::BreakConnect() {
  RETURN_IF_FAILED(BasePin::BreakConnect());
  // Fails while the filter is not stopped, leaving the splitter's input open.
  return splitter_->BreakInputConnection();
}

}  // namespace tarvo
