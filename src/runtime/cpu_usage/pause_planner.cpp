#include "runtime/cpu_usage/pause_planner.h"

#include <algorithm>

#include "core/media_time.h"

namespace tarvo {
namespace {

constexpr int64_t kShortestRun = 50;
constexpr int64_t kLongestPause = 1000;
constexpr int64_t kUsableBudgetPercent = 85;

}  // namespace

int64_t PausePlanner::OnSample(int64_t now, int64_t processor_time, const Limits& limits,
                               const std::function<int64_t()>& get_progress) {
  if (!measured_from_) {
    measured_from_ = processor_time;
    if (!start_time_) start_time_ = now;
    return 0;
  }
  const bool has_budget = limits.time_budget > 0;
  const int64_t time_left = *start_time_ + limits.time_budget - now;
  const int64_t used = (processor_time - *measured_from_) / kUnitsPerMillisecond;
  if ((has_budget && time_left < 0) || used < kShortestRun) return 0;

  ++measurements_;
  measured_from_.reset();
  int64_t pause = std::min(used * (100 - limits.percent) / limits.percent, kLongestPause);
  if (has_budget) {
    const int64_t progress = std::max<int64_t>(get_progress(), 0);
    const int64_t allowed = AllowedCycle(time_left, progress, limits.total_work);
    pause = std::clamp<int64_t>(allowed - used, 0, pause);
    pause -= (pause - last_pause_) >> 1;
  }
  return last_pause_ = pause;
}

int64_t PausePlanner::AllowedCycle(int64_t time_left, int64_t progress, int64_t total_work) const {
  const int64_t work_left = progress < total_work ? total_work - progress : 1;
  const int64_t cycle = MulDiv64(time_left, progress / measurements_, work_left);
  return MulDiv64(cycle, kUsableBudgetPercent, 100);
}

}  // namespace tarvo
