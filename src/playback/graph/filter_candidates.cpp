/*
 * Makes filters on demand, from a factory or from a DLL, and steps through a list of them.
 */
#include "playback/graph/filter_candidates.h"

#include "core/module_folder.h"
#include "runtime/filter_dll.h"

namespace tarvo {

HRESULT FilterCandidates::Next(IBaseFilter** filter) {
  if (!filter || cursor_ >= Count()) return S_FALSE;
  *filter = nullptr;
  // The cursor moves on even when creation fails, so asking again reaches the next entry instead
  // of repeating the failure.
  const HRESULT result = Create(cursor_++, filter);
  return FAILED(result) ? result : S_OK;
}

HRESULT CreateCandidateFilter(const CandidateEntry& entry, IBaseFilter** filter) {
  if (entry.factory) {
    *filter = entry.factory().Detach();
    return *filter ? S_OK : E_FAIL;
  }
  if (SUCCEEDED(LoadFilterFromDll(GetModuleFolder() + L"\\" + entry.dll, entry.clsid, filter))) {
    return S_OK;
  }
  return LoadFilterFromDll(entry.dll, entry.clsid, filter);
}

}  // namespace tarvo
