// Arithmetic on times that come from a file or from the host, and so may have any value.
#pragma once

#include <cstdint>
#include <limits>

namespace tarvo {

// Both stop at the largest magnitude, which keeps their results clear of kNoTime.
inline constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();

constexpr int64_t AddTimes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a < 0 ? -kMaxTime : kMaxTime;
  return sum < -kMaxTime ? -kMaxTime : sum;
}

constexpr int64_t SubtractTimes(int64_t a, int64_t b) {
  return AddTimes(a, b < -kMaxTime ? kMaxTime : -b);
}

}  // namespace tarvo
