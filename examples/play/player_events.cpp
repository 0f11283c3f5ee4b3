/*
 * Hands events from any thread to one reader in order of arrival, waking it through a manual-reset
 * event.
 */
#include "player_events.h"

namespace trplay {

EventQueue::EventQueue() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

EventQueue::~EventQueue() { CloseHandle(ready_); }

void EventQueue::Push(PlayerEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  SetEvent(ready_);
}

std::optional<PlayerEvent> EventQueue::Pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) {
    // Under the lock, no Push can slip in between the empty check and this reset.
    ResetEvent(ready_);
    return std::nullopt;
  }
  const PlayerEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace trplay
