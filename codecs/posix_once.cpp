// One-time initialisation for the toolchain's own runtime, on the system's locks.
//
// The runtime that is linked into this library runs its first-time set-ups through pthread_once:
// on x86 the unwinder's frame registration, which runs while the library loads, and the guards
// and the emulated thread-local storage of the C++ runtime. The posix thread layer's pthread_once
// first makes a record of the calling thread, which takes a TLS index for the whole layer and a
// duplicate of the thread's handle, and nothing gives them back when the library is freed: a host
// that loads and frees the library some hundred times runs out of TLS indexes. The linker sends
// every call of pthread_once in this library here instead (--wrap=pthread_once).
#include <windows.h>

#include <pthread.h>

namespace {

constexpr long kNotRun = 0;  // PTHREAD_ONCE_INIT
constexpr long kDone = 1;    // Any other value: the ID of the thread that runs the function.

// Guard the states of every once of the library while they change; the functions run outside.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_finished = CONDITION_VARIABLE_INIT;

}  // namespace

extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*function)()) {
  if (!once || !function) return EINVAL;
  if (InterlockedCompareExchange(once, kDone, kDone) == kDone) return 0;
  AcquireSRWLockExclusive(&g_lock);
  while (*once != kNotRun && *once != kDone) {
    SleepConditionVariableSRW(&g_finished, &g_lock, INFINITE, 0);
  }
  if (*once == kDone) {
    ReleaseSRWLockExclusive(&g_lock);
    return 0;
  }
  *once = static_cast<long>(GetCurrentThreadId());
  ReleaseSRWLockExclusive(&g_lock);

  // Unlocked, so that the function may run other onces of its own.
  function();

  AcquireSRWLockExclusive(&g_lock);
  InterlockedExchange(once, kDone);
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_finished);
  return 0;
}
