// The class object of a COM class in a test module: static, so it lives as long as the module.
//
//   ClassFactory factory([](REFIID iid, void** out) { return MakeThing()->QueryInterface(iid, out);
//   });
//   // In DllGetClassObject: return factory.QueryInterface(iid, out);
#pragma once

#include <unknwn.h>

namespace tarvo::test {

template <typename Create>  // HRESULT (REFIID, void**)
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(Create create) : create_(create) {}

  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
  }
  HRESULT __stdcall LockServer(BOOL) override { return S_OK; }

 private:
  const Create create_;
};

}  // namespace tarvo::test
