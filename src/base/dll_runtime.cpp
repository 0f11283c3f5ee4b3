// What the toolchain's runtime, linked into each of our DLLs, would keep of the process after the
// DLL is freed. A host may load and free a DLL of ours some hundred times.
//
// One-time set-ups. The runtime runs them through pthread_once: on x86 the unwinder's frame
// registration, which runs while the DLL loads, and the guards and the emulated thread-local
// storage of the C++ runtime. The posix thread layer's pthread_once first makes a record of the
// calling thread, which takes a TLS index for the whole layer, a duplicate of the thread's handle
// and a few events, and nothing gives them back when the DLL is freed: a host runs out of TLS
// indexes. The linker sends every call of pthread_once in a DLL of ours here instead
// (--wrap=pthread_once, see add_product_dll), which runs them on the system's locks.
//
// The exception pool. The C++ runtime allocates a pool for exceptions thrown when the heap is
// exhausted, some 70 KiB, while the DLL loads, and never frees it.
#include <windows.h>

#include <pthread.h>

// The C++ runtime frees its exception pool here; it declares this in no header.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

constexpr long kNotRun = 0;  // PTHREAD_ONCE_INIT
constexpr long kDone = 1;    // Any other value: the ID of the thread that runs the function.

// Guard the states of every once of the library while they change; the functions run outside.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_finished = CONDITION_VARIABLE_INIT;

// Frees the exception pool as the DLL's static objects go, when no exception can be in flight.
struct ExceptionPoolRelease {
  ~ExceptionPoolRelease() { __gnu_cxx::__freeres(); }
} g_exception_pool_release;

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
