#include "core/unknown.h"

namespace tarvo {

HRESULT NonDelegatingUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) return ReturnInterface(inner(), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG NonDelegatingUnknown::NonDelegatingAddRef() { return ++references_; }

ULONG NonDelegatingUnknown::NonDelegatingRelease() {
  const LONG left = --references_;
  if (left != 0) return left;
  references_ = 1;  // The destructor may count references without destroying the object again.
  delete this;
  return 0;
}

HRESULT NonDelegatingUnknown::Inner::QueryInterface(REFIID iid, void** out) {
  return object_.NonDelegatingQueryInterface(iid, out);
}

ULONG NonDelegatingUnknown::Inner::AddRef() { return object_.NonDelegatingAddRef(); }

ULONG NonDelegatingUnknown::Inner::Release() { return object_.NonDelegatingRelease(); }

}  // namespace tarvo
