#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/at_exit.h"
#include "base/lock.h"
#include "base/scope_exit.h"

namespace tarvo {

namespace internal {

// Where callers wait while another thread creates the singleton they want. Shared by all of them,
// since creations are rare; made on first use, so that it is there for static initialisers too.
struct SingletonCreation {
  static SingletonCreation& Get() {
    static SingletonCreation creation;
    return creation;
  }

  base::Lock lock;
  base::ConditionVariable finished;
};

}  // namespace internal

// The process-wide T: created by the first caller, from any thread, and destroyed when the last
// exported object goes, after which the next caller creates another. One created while no exported
// object is alive is never destroyed. A T with a private constructor befriends `Singleton<T>`.
template <class T>
class Singleton {
 public:
  static T& Get() {
    while (true) {
      std::uintptr_t seen = slot_.load();
      if (seen > kBeingCreated) return *reinterpret_cast<T*>(seen);
      if (seen == kNone && slot_.compare_exchange_strong(seen, kBeingCreated)) return Create();
      if (seen == kBeingCreated) WaitForCreation();
    }
  }

 private:
  static constexpr std::uintptr_t kNone = 0;
  static constexpr std::uintptr_t kBeingCreated = 1;

  static T& Create() {
    // Also when the constructor throws, so that another caller may try.
    const base::ScopeExit wake_waiters([] {
      auto& creation = internal::SingletonCreation::Get();
      base::AutoLock hold(creation.lock);
      creation.finished.NotifyAll();
    });
    base::ScopeExit let_another_try([] { slot_ = kNone; });
    T* const object = new T;
    let_another_try.Dismiss();
    slot_ = reinterpret_cast<std::uintptr_t>(object);
    base::AtExitManager::RegisterCallback(
        [] { delete reinterpret_cast<T*>(slot_.exchange(kNone)); });
    return *object;
  }

  static void WaitForCreation() {
    auto& creation = internal::SingletonCreation::Get();
    base::AutoLock hold(creation.lock);
    creation.finished.Wait(creation.lock, [] { return slot_.load() != kBeingCreated; });
  }

  static inline std::atomic<std::uintptr_t> slot_ = kNone;
};

}  // namespace tarvo
