#pragma once

#include <cstdint>

// Times, positions and durations are 64-bit counts of 100 nanoseconds throughout.

namespace tarvo {

inline constexpr std::int64_t kUnitsPerMillisecond = 10'000;
inline constexpr std::int64_t kUnitsPerSecond = 10'000'000;

// value * numerator / denominator, truncated toward zero, with no overflow on the way. A result
// that does not fit saturates at plus or minus INT64_MAX; a denominator of 0 gives 0.
std::int64_t MulDiv64(std::int64_t value, std::int64_t numerator, std::int64_t denominator);

}  // namespace tarvo
