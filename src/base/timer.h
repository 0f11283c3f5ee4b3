#pragma once

#include <memory>

#include "base/clock.h"
#include "base/message_loop.h"

namespace base {

// Calls a task at a fixed period on the message loop of the thread that started it. Start and stop
// it on that thread (the task itself may do both, or destroy the timer); another thread may destroy
// it once that thread has been stopped.
class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() { Stop(); }

  // The first call comes after one period. A running timer starts afresh.
  void Start(Clock::duration period, Task task);
  void Stop();
  bool IsRunning() const { return schedule_ != nullptr; }

 private:
  struct Schedule {
    Clock::duration period;
    Task task;
  };

  static void PostTick(const std::shared_ptr<const Schedule>& schedule);

  // Posted ticks hold it weakly, so letting go of it cancels them.
  std::shared_ptr<const Schedule> schedule_;
};

}  // namespace base
