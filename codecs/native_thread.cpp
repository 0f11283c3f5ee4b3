/*
 * Runs a callable on a _beginthreadex thread, in place in the object, which must outlive it.
 */
#include "codecs/native_thread.h"

#include <process.h>

#include <utility>

namespace tarvo::codecs {

bool NativeThread::Start(std::function<void()> body) {
  if (handle_) return false;
  body_ = std::move(body);
  // Main may run before this returns, so body_ is set first.
  const uintptr_t thread = _beginthreadex(nullptr, 0, &Main, this, 0, nullptr);
  if (thread == 0) {
    body_ = nullptr;
    return false;
  }
  handle_.reset(reinterpret_cast<HANDLE>(thread));
  return true;
}

void NativeThread::Join() {
  if (!handle_) return;
  WaitForSingleObject(handle_.get(), INFINITE);
  handle_.reset();
  // Frees the captures, which the thread could still use before the wait ended.
  body_ = nullptr;
}

unsigned __stdcall NativeThread::Main(void* self) {
  static_cast<NativeThread*>(self)->body_();
  return 0;
}

}  // namespace tarvo::codecs
