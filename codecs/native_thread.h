// A joinable thread of the system's own, for this library in place of std::thread.
//
// The library is loaded and freed again for each graph that uses it. std::thread, std::mutex,
// thread_local and the exception globals of this toolchain run on its posix thread layer, which
// takes a TLS index and a record for every thread that it sees (duplicated handles and events) and
// gives none of them back when the library is freed. So no code of the library that runs in
// normal use may reach that layer.
#pragma once

#include <functional>

#include "base/handle.h"

namespace tarvo::codecs {

class NativeThread {
 public:
  NativeThread() = default;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;
  ~NativeThread() { Join(); }

  // Runs `body` on a new thread. False when no thread could be made, or one is still joinable.
  bool Start(std::function<void()> body);
  // Waits for the thread's end. Does nothing when there is none.
  void Join();
  bool joinable() const { return static_cast<bool>(handle_); }

 private:
  static unsigned __stdcall Main(void* self);

  std::function<void()> body_;
  base::ScopedHandle handle_;
};

}  // namespace tarvo::codecs
