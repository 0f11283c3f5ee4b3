#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace base {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;
// 100 ns, the unit of DirectShow's times.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// Clock's present moment in Ticks: a time line that the threads of the process share.
inline int64_t NowInTicks() {
  return std::chrono::duration_cast<Ticks>(Clock::now().time_since_epoch()).count();
}

// A duration as the time-out of a system wait: rounded up, never negative, never INFINITE.
inline DWORD ToTimeout(Clock::duration duration) {
  const auto count = std::chrono::ceil<Milliseconds>(duration).count();
  return static_cast<DWORD>(std::clamp<Milliseconds::rep>(count, 0, INFINITE - 1));
}

}  // namespace base
