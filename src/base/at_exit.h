#pragma once

#include <functional>
#include <vector>

namespace base {

// Runs the registered clean-ups, last registered first, when it is destroyed. At most one exists
// at a time.
class AtExitManager {
 public:
  AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;
  ~AtExitManager();

  // From any thread, and from a clean-up too. Does nothing while no manager exists.
  static void RegisterCallback(std::function<void()> callback);

 private:
  // Empty, and no longer the current manager, when none is left.
  std::function<void()> TakeLastCallback();

  std::vector<std::function<void()>> callbacks_;
};

}  // namespace base
