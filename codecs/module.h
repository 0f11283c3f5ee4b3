// What the library's objects share: the count that DllCanUnloadNow answers from, and the table of
// classes that DllGetClassObject makes factories for.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <new>

#include "core/unknown.h"

namespace tarvo::codecs {

// Keeps the library loaded while an object of it lives. Derive every object handed out from it.
class ModuleObject {
 public:
  ModuleObject();
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;
  ~ModuleObject();
};

// Makes an object of one class. `outer` is the aggregating object, or null.
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// A CreateFunction for a class that cannot be aggregated.
template <class T>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  try {
    return MakeCom<T>()->QueryInterface(iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A CreateFunction for a class that takes an outer object, as the kernel's filter loader gives.
template <class T>
HRESULT CreateAggregatable(IUnknown* outer, REFIID iid, void** out) {
  try {
    return MakeInner<T>(outer)->QueryInterface(iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Whether an object or a lock of a factory is still alive.
bool ModuleInUse();

}  // namespace tarvo::codecs
