#pragma once

#include <cstdint>

// Times, positions and durations are 64-bit counts of 100 nanoseconds throughout.

namespace tarvo {

inline constexpr std::int64_t kUnitsPerMillisecond = 10'000;
inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// value * numerator / denominator, truncated toward zero, with no overflow on the way. A result
// that does not fit saturates at plus or minus INT64_MAX; a denominator of 0 gives 0.
std::int64_t MulDiv64(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

// For times that come from a file or from the host, and so may have any value. Both saturate at
// plus or minus INT64_MAX.
constexpr std::int64_t AddTimes(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return a < 0 ? -INT64_MAX : INT64_MAX;
  return sum == INT64_MIN ? -INT64_MAX : sum;
}
constexpr std::int64_t SubtractTimes(std::int64_t a, std::int64_t b) {
  return AddTimes(a, b == INT64_MIN ? INT64_MAX : -b);
}

}  // namespace tarvo
