#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "base/lock.h"
#include "base/message_loop.h"

namespace base {

// Makes tasks that can be called off after they were posted. Usable from any thread; a task that
// has already begun is not waited for.
class CancelableTasks {
 public:
  CancelableTasks() = default;
  ~CancelableTasks() { Cancel(); }

  // A task that runs `task` unless `Cancel` is called, or this object destroyed, before.
  Task Wrap(Task task) {
    AutoLock hold(lock_);
    if (!canceled_) canceled_ = std::make_shared<std::atomic<bool>>(false);
    return [canceled = canceled_, task = std::move(task)] {
      if (!*canceled) task();
    };
  }

  // Calls off every task wrapped so far; later ones are not affected.
  void Cancel() {
    AutoLock hold(lock_);
    if (const auto canceled = std::exchange(canceled_, nullptr)) *canceled = true;
  }

 private:
  Lock lock_;
  std::shared_ptr<std::atomic<bool>> canceled_;
};

}  // namespace base
