#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace base {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A duration as the time-out of a system wait: rounded up, never negative, never INFINITE.
inline DWORD ToTimeout(Clock::duration duration) {
  const auto count = std::chrono::ceil<Milliseconds>(duration).count();
  return static_cast<DWORD>(std::clamp<Milliseconds::rep>(count, 0, INFINITE - 1));
}

}  // namespace base
