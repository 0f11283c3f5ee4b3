#include "base/at_exit.h"

#include <utility>

#include "base/lock.h"

namespace base {
namespace {

Lock g_lock;
AtExitManager* g_manager = nullptr;

}  // namespace

AtExitManager::AtExitManager() {
  AutoLock hold(g_lock);
  g_manager = this;
}

AtExitManager::~AtExitManager() {
  // Without the lock: a clean-up may join a thread that is registering another.
  while (const std::function<void()> callback = TakeLastCallback()) callback();
}

void AtExitManager::RegisterCallback(std::function<void()> callback) {
  AutoLock hold(g_lock);
  if (g_manager) g_manager->callbacks_.push_back(std::move(callback));
}

std::function<void()> AtExitManager::TakeLastCallback() {
  AutoLock hold(g_lock);
  if (callbacks_.empty()) {
    g_manager = nullptr;
    return {};
  }
  std::function<void()> callback = std::move(callbacks_.back());
  callbacks_.pop_back();
  return callback;
}

}  // namespace base
