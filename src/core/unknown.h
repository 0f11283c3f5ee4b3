#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "base/com_ptr.h"

// The object model. An object lists its interfaces and gets IUnknown for all of them:
//
//   class FileStream : public Unknown<ISourceStream> { ... };
//   class Splitter : public Extends<BaseFilter, IMediaSeeking> { ... };  // More on top of a base.
//   ComPtr<FileStream> stream = MakeCom<FileStream>(path);
//
// Nothing is registered and there are no class factories. Any thread may count references.

namespace tarvo {

// The reference count and the object's own, never forwarded, IUnknown operations. The public ones
// go to the owner: the outer object when this one is aggregated, otherwise the object itself.
class NonDelegatingUnknown {
 public:
  NonDelegatingUnknown(const NonDelegatingUnknown&) = delete;
  NonDelegatingUnknown& operator=(const NonDelegatingUnknown&) = delete;

  // Answers IID_IUnknown only.
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out);
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef();
  // Deletes the object with its last reference.
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease();

  // The three operations above as an IUnknown: the object's COM identity, and what an outer object
  // holds it by.
  IUnknown* inner() { return &inner_; }
  IUnknown* owner() const { return owner_; }

 protected:
  // The count starts at 0. `outer` is not counted: it owns this object.
  explicit NonDelegatingUnknown(IUnknown* outer = nullptr) : owner_(outer ? outer : &inner_) {}
  virtual ~NonDelegatingUnknown() = default;

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(NonDelegatingUnknown& object) : object_(object) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    NonDelegatingUnknown& object_;
  };

  std::atomic<LONG> references_ = 0;
  Inner inner_{*this};
  IUnknown* const owner_;
};

// Lists an interface that has no ID of its own, so that QueryInterface never yields it.
template <class Interface>
struct WithoutIid : Interface {
  static constexpr bool kWithoutIid = true;
};

// Ends a successful QueryInterface: stores the interface with a new reference.
template <class Interface>
HRESULT ReturnInterface(Interface* found, void** out) {
  found->AddRef();
  *out = found;
  return S_OK;
}

// Adds `Interfaces` to `Base`, a class derived from NonDelegatingUnknown, and takes over its
// constructors. A query tries them in the order given, then `Base`. To answer the ID of an
// interface's own base too, override NonDelegatingQueryInterface and use ReturnInterface.
template <class Base, class... Interfaces>
class Extends : public Base, public Interfaces... {
 public:
  using Base::Base;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return this->owner()->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->owner()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->owner()->Release(); }

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return (Offer<Interfaces>(iid, out) || ...) ? S_OK
                                                : Base::NonDelegatingQueryInterface(iid, out);
  }

 private:
  template <class Interface>
  bool Offer(REFIID iid, void** out) {
    if constexpr (requires { Interface::kWithoutIid; }) {
      return false;
    } else {
      return iid == base::IidOf<Interface>() &&
             SUCCEEDED(ReturnInterface(static_cast<Interface*>(this), out));
    }
  }
};

// An object with `Interfaces`; constructed as `Unknown()`, or `Unknown(outer)` to be aggregated.
template <class... Interfaces>
class Unknown : public Extends<NonDelegatingUnknown, Interfaces...> {
 protected:
  explicit Unknown(IUnknown* outer = nullptr)
      : Extends<NonDelegatingUnknown, Interfaces...>(outer) {}
};

// A new object that is its own owner.
template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// A new object held by its non-delegating IUnknown, as an outer object must hold it.
template <class T, class... Args>
ComPtr<IUnknown> MakeInner(Args&&... args) {
  return ComPtr<IUnknown>((new T(std::forward<Args>(args)...))->inner());
}

// The body of an exported factory: a new T behind `*out`, and no exception for the caller.
template <class T, class Interface, class... Args>
HRESULT CreateForHost(Interface** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = MakeCom<T>(std::forward<Args>(args)...).Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace tarvo
