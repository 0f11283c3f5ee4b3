#pragma once

#include <atomic>
#include <memory>

namespace tarvo {

// Shared by all the tasks of one run of a splitter, from a start or a seek to the next seek, stop
// or failure. Any thread.
class CancelFlag {
 public:
  // False when it was cancelled already.
  bool Cancel() { return !cancelled_.exchange(true); }
  bool cancelled() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_ = false;
};

using RunFlag = std::shared_ptr<CancelFlag>;

}  // namespace tarvo
