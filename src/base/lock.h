#pragma once

#include <windows.h>

#include "base/clock.h"

namespace base {

// A critical section: the thread that holds it may take it again.
class Lock {
 public:
  Lock() { InitializeCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() { DeleteCriticalSection(&section_); }

  // Named so that std::unique_lock can hold it.
  void lock() { EnterCriticalSection(&section_); }
  bool try_lock() { return TryEnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  friend class ConditionVariable;
  CRITICAL_SECTION section_;
};

// Holds a lock for a scope.
class [[nodiscard]] AutoLock {
 public:
  explicit AutoLock(Lock& lock) : lock_(lock) { lock_.lock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  ~AutoLock() { lock_.unlock(); }

 private:
  Lock& lock_;
};

// The lock given to a wait must be held exactly once by the calling thread.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void NotifyOne() { WakeConditionVariable(&variable_); }
  void NotifyAll() { WakeAllConditionVariable(&variable_); }

  template <class Predicate>
  void Wait(Lock& lock, Predicate ready) {
    while (!ready()) SleepConditionVariableCS(&variable_, &lock.section_, INFINITE);
  }

  // False when the time ran out before `ready` held.
  template <class Predicate>
  bool WaitFor(Lock& lock, Clock::duration timeout, Predicate ready) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!ready()) {
      const DWORD left = ToTimeout(deadline - Clock::now());
      if (left == 0) return false;
      SleepConditionVariableCS(&variable_, &lock.section_, left);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE variable_ = CONDITION_VARIABLE_INIT;
};

}  // namespace base
