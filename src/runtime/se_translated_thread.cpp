/*
 * Runs tasks under a guard that turns exceptions into an outcome. A per-thread flag, set for good
 * by a worker's tasks and for one call by RunTranslated, decides whether RunGuardedWithOutcome
 * translates faults or calls the work directly.
 */
#include "runtime/se_translated_thread.h"

#include <exception>
#include <utility>

#include "base/scope_exit.h"
#include "base/thread_local_slot.h"
#include "runtime/exception_report.h"
#include "runtime/fault_translation.h"
#include "runtime/structured_exception.h"

namespace tarvo {
namespace {

base::ThreadLocalSlot g_translating;

void RunTranslatedTask(const base::Task& task) {
  g_translating.Set(true);
  RunGuarded(task);
}

}  // namespace

SETranslatedThread::SETranslatedThread(std::string name)
    : Thread(std::move(name), &RunTranslatedTask) {}

GuardedOutcome RunTranslated(const base::Task& work) {
  // Keeping the earlier value lets a nested call on a worker thread leave translation on when it
  // returns.
  const std::intptr_t outer = g_translating.Get();
  g_translating.Set(true);
  const base::ScopeExit restore([outer] { g_translating.Set(outer); });
  return RunGuardedWithOutcome(work);
}

bool RunGuarded(const base::Task& work) {
  return RunGuardedWithOutcome(work) == GuardedOutcome::kRan;
}

GuardedOutcome RunGuardedWithOutcome(const base::Task& work) {
  try {
    if (g_translating.Get()) {
      CallTranslatingFaults(work);
    } else {
      work();
    }
    return GuardedOutcome::kRan;
  } catch (const StructuredException& fault) {
    // StructuredException derives from std::exception, so this handler must stay first or faults
    // would go unreported.
    ReportException(fault.pointers());
    return fault.abandoned_frames() ? GuardedOutcome::kAbandoned : GuardedOutcome::kFailed;
  } catch (const std::exception&) {
    // Exhausted memory, mostly. The caller's fallback is all that can be done about it.
  }
  return GuardedOutcome::kFailed;
}

}  // namespace tarvo
