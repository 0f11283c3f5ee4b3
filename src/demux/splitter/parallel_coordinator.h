#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

#include "base/lock.h"

namespace tarvo {

// Keeps the threads of one splitter in step: the reader stays a bounded time ahead of delivery, and
// a pin that runs far ahead of another gives way to it. Pins go by their track numbers; times are
// stop times in 100 ns from the start of the segment. Any thread.
class ParallelCoordinator {
 public:
  // A new segment begins; no pin has anything queued.
  void Reset();

  // A packet has been queued for a pin. Each such call is matched by one of OnDequeued.
  void OnQueued(int32_t pin, int64_t time);
  void OnDequeued(int32_t pin);

  // A pin is about to deliver. Returns how long it should sleep first, for the slowest pin's sake.
  std::chrono::milliseconds Update(int32_t pin, int64_t time);

  // Whether reading is `limit` or more ahead of delivery. Never while all the pins are starved.
  bool IsFull(int64_t limit);
  // Sleeps until it pays to read again, or until Wake or the time-out.
  void WaitForRoom(int64_t limit, std::optional<std::chrono::milliseconds> timeout);
  // Ends the wait in progress, or else the next one.
  void Wake();

 private:
  struct Cooperator {
    int queued = 0;
    std::optional<int64_t> time;  // None until its first delivery.
  };

  // These two are called with the lock held.
  bool IsAhead(int64_t span) const;
  void WakeIfRoom();

  base::Lock lock_;
  base::ConditionVariable room_;
  std::map<int32_t, Cooperator> pins_;
  int queued_ = 0;
  int64_t read_time_ = 0;
  int64_t latest_time_ = 0;
  std::optional<int64_t> wake_below_;  // Set while the reader sleeps.
  bool woken_ = false;
};

}  // namespace tarvo
