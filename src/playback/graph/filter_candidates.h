#pragma once

#include <dshow.h>

#include <span>

#include "base/com_ptr.h"

namespace tarvo {

// The filters that may fill one stage of a graph, in the order of trying; each is made only when
// its turn comes. A list lives on one thread.
class FilterCandidates {
 public:
  virtual ~FilterCandidates() = default;

  // Makes the next candidate. S_FALSE when there are no more; after a failure, ask again.
  HRESULT Next(IBaseFilter** filter);
  void Reset() { cursor_ = 0; }

 private:
  virtual int Count() const = 0;
  virtual HRESULT Create(int index, IBaseFilter** filter) = 0;

  int cursor_ = 0;
};

// One of our own filters, or a class of a DLL.
struct CandidateEntry {
  ComPtr<IBaseFilter> (*factory)() = nullptr;
  CLSID clsid = {};
  const wchar_t* dll = nullptr;
};

// A DLL is looked for beside this module, then where the system keeps libraries.
HRESULT CreateCandidateFilter(const CandidateEntry& entry, IBaseFilter** filter);

class TableCandidates : public FilterCandidates {
 public:
  explicit TableCandidates(std::span<const CandidateEntry> table) : table_(table) {}

 private:
  int Count() const override { return static_cast<int>(table_.size()); }
  HRESULT Create(int index, IBaseFilter** filter) override {
    return CreateCandidateFilter(table_[index], filter);
  }

  const std::span<const CandidateEntry> table_;
};

}  // namespace tarvo
