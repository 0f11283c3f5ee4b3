#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tarvo {

// Decides, from samples of a thread's processor time, when it must pause and for how long. Times
// are in milliseconds unless said otherwise.
class PausePlanner {
 public:
  struct Limits {
    int percent = 25;
    int64_t time_budget = -1;  // None unless above 0.
    int64_t total_work = 1;
  };

  // `processor_time` is in 100 ns. `get_progress` is asked only when a budget bears on a pause.
  // Returns the pause, 0 for none.
  int64_t OnSample(int64_t now, int64_t processor_time, const Limits& limits,
                   const std::function<int64_t()>& get_progress);

 private:
  // The time that one run with its pause may take if the work is to be done within the budget.
  int64_t AllowedCycle(int64_t time_left, int64_t progress, int64_t total_work) const;

  std::optional<int64_t> start_time_;
  std::optional<int64_t> measured_from_;  // A processor time; none until the next sample.
  int64_t measurements_ = 0;
  int64_t last_pause_ = 0;
};

}  // namespace tarvo
