#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace base {

template <auto Close>
struct HandleCloser {
  template <class Handle>
  void operator()(Handle handle) const {
    Close(handle);
  }
};

// Owns a handle of a pointer type whose invalid value is null; `Close` frees it.
template <class Handle, auto Close>
using Scoped = std::unique_ptr<std::remove_pointer_t<Handle>, HandleCloser<Close>>;

using ScopedModule = Scoped<HMODULE, &FreeLibrary>;
using ScopedWindow = Scoped<HWND, &DestroyWindow>;
using ScopedRegistryKey = Scoped<HKEY, &RegCloseKey>;

// Owns a kernel handle. Null and INVALID_HANDLE_VALUE both count as none.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) { reset(handle); }

  HANDLE get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HANDLE handle = nullptr) {
    handle_.reset(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
  }

 private:
  Scoped<HANDLE, &CloseHandle> handle_;
};

// A module's export as a `Function` pointer, or null. `name` may be MAKEINTRESOURCEA(ordinal).
template <class Function>
Function GetExport(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace base
