#pragma once

#include <windows.h>

#include <type_traits>

namespace tarvo {

// The body of a COM getter.
template <class T>
HRESULT StoreOut(std::type_identity_t<T> value, T* out) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace tarvo
