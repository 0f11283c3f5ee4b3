/*
 * Wraps the system's graph manager so that filters are added by name and joined one pin to one
 * pin. AddAndConnect adds a filter and joins it as one undoable step. TryEach repeats such a step
 * over a list of candidates, and relies on a failed attempt having taken its filter out again.
 */
#include "playback/graph/filter_graph.h"

#include "base/hresult.h"
#include "base/scope_exit.h"
#include "filter_base/pin_walkers.h"
#include "runtime/create_instance.h"

namespace tarvo {

HRESULT FilterGraph::Create() {
  return CoCreateInstanceWithFallback(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFilterGraph, graph_.PutVoid());
}

HRESULT FilterGraph::Add(IBaseFilter* filter, const wchar_t* name) {
  return graph_ ? graph_->AddFilter(filter, name) : E_UNEXPECTED;
}

HRESULT FilterGraph::Remove(IBaseFilter* filter) {
  return graph_ ? graph_->RemoveFilter(filter) : E_UNEXPECTED;
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input) {
  // The null media type leaves the two pins to agree on a format.
  return graph_ ? graph_->ConnectDirect(output, input, nullptr) : E_UNEXPECTED;
}

HRESULT FilterGraph::AddAndConnect(IPin* upstream, IBaseFilter* filter, const wchar_t* name,
                                   IPin** output) {
  ComPtr<IPin> input;
  RETURN_IF_FAILED(GetFirstPinByDirection(&input, filter, PINDIR_INPUT));
  RETURN_IF_FAILED(Add(filter, name));
  // From here on an early return takes the filter out again, which also disconnects `upstream` and
  // frees it for another candidate.
  base::ScopeExit remove([&] { Remove(filter); });
  RETURN_IF_FAILED(Connect(upstream, input.get()));
  if (output) RETURN_IF_FAILED(GetFirstPinByDirection(output, filter, PINDIR_OUTPUT));
  remove.Dismiss();
  return S_OK;
}

ComPtr<IBaseFilter> FilterGraph::Find(const wchar_t* name) const {
  ComPtr<IBaseFilter> filter;
  if (graph_) graph_->FindFilterByName(name, &filter);
  return filter;
}

std::vector<ComPtr<IBaseFilter>> FilterGraph::Filters() const {
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<IEnumFilters> enumerator;
  if (!graph_ || FAILED(graph_->EnumFilters(&enumerator))) return filters;
  for (ComPtr<IBaseFilter> filter; enumerator->Next(1, &filter, nullptr) == S_OK;) {
    filters.push_back(filter);
  }
  return filters;
}

HRESULT FilterGraph::TryEach(FilterCandidates& candidates, const Attempt& attempt) {
  candidates.Reset();
  while (true) {
    ComPtr<IBaseFilter> candidate;
    const HRESULT made = candidates.Next(&candidate);
    // S_FALSE passes SUCCEEDED, so the end of the list is tested first; otherwise the attempt
    // would get a null candidate.
    if (made == S_FALSE) return E_FAIL;
    if (SUCCEEDED(made) && SUCCEEDED(attempt(candidate.get()))) return S_OK;
  }
}

}  // namespace tarvo
