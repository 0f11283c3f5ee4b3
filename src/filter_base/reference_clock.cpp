/*
 * Tells the time and signals events or semaphores when requested times arrive. Both advise methods
 * reduce to a Request that Advise stores under a new cookie and hands to Serve. Serve signals what
 * is due and posts itself to `thread_` for the rest, so each pending request has its own chain of
 * delayed tasks. The tasks carry the cookie and look the request up again, which lets Unadvise
 * cancel by erasing the entry.
 */
#include "filter_base/reference_clock.h"

#include <algorithm>
#include <chrono>

#include "core/media_time.h"

namespace tarvo::base_classes_port {
namespace {

using ReferenceDuration = std::chrono::duration<REFERENCE_TIME, std::ratio<1, kUnitsPerSecond>>;

REFERENCE_TIME Now() {
  return std::chrono::floor<ReferenceDuration>(base::Clock::now().time_since_epoch()).count();
}

}  // namespace

base::Clock::duration ToWaitDuration(REFERENCE_TIME span) {
  // A negative span becomes no wait at all. A longer one is served in pieces: for a request due in
  // 90 minutes, Serve wakes after 60, finds it early and waits 30 more.
  return std::clamp<ReferenceDuration>(ReferenceDuration(span), {}, std::chrono::hours(1));
}

STDMETHODIMP ReferenceClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = Now();
  return S_OK;
}

STDMETHODIMP ReferenceClock::AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time,
                                        HEVENT event, DWORD_PTR* cookie) {
  REFERENCE_TIME due = 0;
  if (__builtin_add_overflow(base_time, stream_time, &due)) return E_INVALIDARG;
  return Advise({.due = due, .period = 0, .handle = reinterpret_cast<HANDLE>(event)}, cookie);
}

STDMETHODIMP ReferenceClock::AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period,
                                            HSEMAPHORE semaphore, DWORD_PTR* cookie) {
  if (period <= 0) return E_INVALIDARG;
  return Advise(
      {.due = start_time, .period = period, .handle = reinterpret_cast<HANDLE>(semaphore)}, cookie);
}

STDMETHODIMP ReferenceClock::Unadvise(DWORD_PTR cookie) {
  base::AutoLock hold(lock_);
  return requests_.erase(cookie) ? S_OK : S_FALSE;
}

HRESULT ReferenceClock::Advise(const Request& request, DWORD_PTR* cookie) {
  if (!cookie) return E_POINTER;
  if (request.due <= 0 || !request.handle) return E_INVALIDARG;
  base::AutoLock hold(lock_);
  if (!thread_.IsRunning()) {
    if (!thread_.Start()) return E_OUTOFMEMORY;
    thread_.SetPriority(THREAD_PRIORITY_TIME_CRITICAL);
  }
  *cookie = ++last_cookie_;
  requests_[*cookie] = request;
  // Serve takes `lock_` again, so the lock must allow that. A time already past is signalled
  // before this returns, and a later Unadvise of that single request gives S_FALSE.
  Serve(*cookie);
  return S_OK;
}

void ReferenceClock::Serve(DWORD_PTR cookie) {
  base::AutoLock hold(lock_);
  const auto found = requests_.find(cookie);
  if (found == requests_.end()) return;
  Request& request = found->second;
  const REFERENCE_TIME late = Now() - request.due;
  if (late >= 0 && request.period == 0) {
    SetEvent(request.handle);
    requests_.erase(found);
    return;
  }
  if (late >= 0) {
    // Catches up on missed periods in one release: with due 1000, period 300 and the time at 1700,
    // `late` is 700, the semaphore is released by 3 (for 1000, 1300 and 1600), and the next due
    // time is 1900.
    const REFERENCE_TIME periods = late / request.period + 1;
    ReleaseSemaphore(request.handle, static_cast<LONG>(periods), nullptr);
    request.due += periods * request.period;
  }
  thread_.PostDelayedTask([this, cookie] { Serve(cookie); }, ToWaitDuration(request.due - Now()));
}

}  // namespace tarvo::base_classes_port
