// What either player generation reports, in one form, and the queue that carries it to the thread
// that drives the player.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace trplay {

struct PlayerEvent {
  enum class Kind {
    kOpening,
    kOpened,
    kPlaying,
    kPaused,
    kStopped,
    kEndOfStream,
    kPosition,      // value: 100 ns from the start.
    kDuration,      // value: 100 ns.
    kBuffering,     // value: percent.
    kGeneralError,  // value: the HRESULT of a failed open, or the event code of a lost output.
    kOutputLost,    // value: the DirectShow event code; the output could not be rebuilt.
    kNoAudioDevice,
    kUnrecognizedMedia,
    kOpenFailed,   // value: HRESULT. A detail that precedes kGeneralError.
    kFault,        // value: the exception code of a fault on a kernel thread.
    kInterrupted,  // The user asked to stop.
  };

  Kind kind;
  int64_t value = 0;
};

// Filled from any thread, emptied by the thread that waits on `ready()`.
class EventQueue {
 public:
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void Push(PlayerEvent event);
  std::optional<PlayerEvent> Pop();
  // Signalled while the queue may hold events.
  HANDLE ready() const { return ready_; }

 private:
  std::mutex mutex_;
  std::deque<PlayerEvent> events_;
  const HANDLE ready_;
};

}  // namespace trplay
