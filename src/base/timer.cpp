#include "base/timer.h"

#include <utility>

namespace base {

void RepeatingTimer::Start(Clock::duration period, Task task) {
  schedule_ = std::make_shared<const Schedule>(Schedule{period, std::move(task)});
  PostTick(schedule_);
}

void RepeatingTimer::Stop() { schedule_.reset(); }

void RepeatingTimer::PostTick(const std::shared_ptr<const Schedule>& schedule) {
  MessageLoop::current()->PostDelayedTask(
      [weak = std::weak_ptr(schedule)] {
        if (const auto due = weak.lock()) {
          PostTick(due);  // First, so that the task's own time does not stretch the period.
          due->task();
        }
      },
      schedule->period);
}

}  // namespace base
