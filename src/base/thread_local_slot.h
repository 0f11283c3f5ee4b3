#pragma once

#include <windows.h>

#include <cstdint>

namespace base {

// One pointer-sized value per thread, 0 until the thread stores another. Unlike `thread_local`,
// which this toolchain emulates on the heap, it leaves nothing behind when the library is unloaded.
class ThreadLocalSlot {
 public:
  ThreadLocalSlot() = default;
  ThreadLocalSlot(const ThreadLocalSlot&) = delete;
  ThreadLocalSlot& operator=(const ThreadLocalSlot&) = delete;
  ~ThreadLocalSlot() { TlsFree(index_); }

  std::intptr_t Get() const { return reinterpret_cast<std::intptr_t>(TlsGetValue(index_)); }
  void Set(std::intptr_t value) { TlsSetValue(index_, reinterpret_cast<void*>(value)); }

 private:
  const DWORD index_ = TlsAlloc();
};

}  // namespace base
