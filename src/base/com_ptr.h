#pragma once

#include <windows.h>

#include <objbase.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>

namespace base {

// The ID of an interface: its `kIid` member for ours, the declared UUID for the system's.
template <class Interface>
const IID& IidOf() {
  if constexpr (requires { Interface::kIid; }) {
    return Interface::kIid;
  } else {
    return __uuidof(Interface);
  }
}

// Owns one reference to anything with AddRef and Release.
//
// `&pointer` drops the current reference and gives the address of the empty slot, for use as an out
// argument; use std::addressof for the address of the ComPtr itself.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
  template <class U>
  requires std::convertible_to<U*, T*> ComPtr(ComPtr<U> other) : object_(other.Detach()) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }

  // Takes over a reference that the caller already holds.
  static ComPtr Adopt(T* object) {
    ComPtr result;
    result.object_ = object;
    return result;
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.object_ == b.object_; }
  friend bool operator==(const ComPtr& a, const T* b) { return a.object_ == b; }

  void reset() {
    if (T* object = Detach()) object->Release();
  }

  // Hands the reference to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }

  T** operator&() {
    reset();
    return &object_;
  }

  // `&pointer` for functions that take an interface ID and a void**.
  void** PutVoid() { return reinterpret_cast<void**>(operator&()); }

  // Stores a new reference through a COM out argument.
  template <class U>
  HRESULT CopyTo(U** out) const {
    if (!out) return E_POINTER;
    *out = ComPtr(*this).Detach();
    return S_OK;
  }

  // The object's interface U, or null when it has none or this pointer is null.
  template <class U>
  ComPtr<U> As() const;

 private:
  T* object_ = nullptr;
};

// QueryInterface with the ID taken from the type; E_POINTER for a null object.
template <class Interface, class T>
HRESULT QueryInterface(T* object, Interface** out) {
  *out = nullptr;
  if (!object) return E_POINTER;
  return object->QueryInterface(IidOf<Interface>(), reinterpret_cast<void**>(out));
}

// The object's `Interface`, or null when it has none or is null itself.
template <class Interface, class T>
ComPtr<Interface> Query(T* object) {
  ComPtr<Interface> result;
  base::QueryInterface(object, &result);
  return result;
}

template <class T>
template <class U>
ComPtr<U> ComPtr<T>::As() const {
  return Query<U>(object_);
}

struct CoTaskMemDeleter {
  void operator()(void* memory) const { CoTaskMemFree(memory); }
};

// Owns memory that COM allocated for the caller.
template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace base

namespace tarvo {
using base::ComPtr;
}
