#pragma once

#include <string>

#include "base/thread.h"

namespace tarvo {

// A worker thread on which a fault inside a task becomes a StructuredException. One that the task
// does not catch is reported to the host's sink, and the thread goes on with its next task.
class SETranslatedThread : public base::Thread {
 public:
  explicit SETranslatedThread(std::string name);
};

// Calls `work` and tells whether it ran to its end; for a task that has a fallback to take:
//
//   HRESULT result = E_FAIL;
//   if (!RunGuarded([&] { result = Build(); })) { ... }
//
// On an SETranslatedThread a fault ends the work and is reported; on other threads it is left
// alone. Any other C++ exception ends the work silently. Also needed around code that the system
// calls back, such as a window procedure, because no exception may pass through the system's
// frames.
bool RunGuarded(const base::Task& work);

enum class GuardedOutcome {
  kRan,
  kFailed,
  // A fault inside another module's code, whose frames were left as they stood: that module may
  // still hold its locks, so what it works on must not be waited on again.
  kAbandoned,
};
// As RunGuarded, telling the two kinds of fault apart.
GuardedOutcome RunGuardedWithOutcome(const base::Task& work);

// As a task of an SETranslatedThread, on any thread: for the work of threads that another library
// of ours runs, which reach the kernel's code too (a host's audio processor on a streaming thread).
GuardedOutcome RunTranslated(const base::Task& work);

}  // namespace tarvo
