// Reference counting for the objects that trplay hands to the kernel.
#pragma once

#include <unknwn.h>

#include <atomic>
#include <concepts>

namespace trplay {

// Implements IUnknown for `Interface`. The kernel may call from any of its threads, so the count is
// atomic. Make one with `new` and hand it to a ComPtr, which takes the first reference.
template <typename Interface>
class HostObject : public Interface {
 public:
  virtual ~HostObject() = default;

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    bool known = iid == IID_IUnknown;
    if constexpr (requires { Interface::kIid; }) known = known || iid == Interface::kIid;
    *out = known ? static_cast<Interface*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG __stdcall AddRef() override { return ++references_; }
  ULONG __stdcall Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> references_ = 0;
};

}  // namespace trplay
