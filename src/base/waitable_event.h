#pragma once

#include <windows.h>

#include "base/clock.h"
#include "base/handle.h"

namespace base {

// A kernel event, not signalled at first.
class WaitableEvent {
 public:
  enum class Mode { kManualReset, kAutoReset };

  explicit WaitableEvent(Mode mode = Mode::kManualReset)
      : event_(CreateEventW(nullptr, mode == Mode::kManualReset, FALSE, nullptr)) {}

  void Signal() { SetEvent(handle()); }
  void Reset() { ResetEvent(handle()); }

  void Wait() const { WaitForSingleObject(handle(), INFINITE); }
  // False when the time ran out.
  bool WaitFor(Clock::duration timeout) const {
    return WaitForSingleObject(handle(), ToTimeout(timeout)) == WAIT_OBJECT_0;
  }
  // Resets an auto-reset event, as any wait does.
  bool IsSignaled() const { return WaitFor({}); }

  HANDLE handle() const { return event_.get(); }

 private:
  ScopedHandle event_;
};

// Waits for a kernel object while answering messages that other threads *send* to this thread's
// windows (posted ones stay queued). Use it wherever the caller may own a window that the awaited
// thread talks to: the host's thread, or a thread that made a video window.
void WaitAnsweringSentMessages(HANDLE object);

}  // namespace base
