#pragma once

#include <dshow.h>

#include <map>

#include "base/lock.h"
#include "base/thread.h"
#include "core/unknown.h"

namespace tarvo::base_classes_port {

// A graph clock on the system's monotonic time, as a member of the filter `outer` that hands it
// out. Any thread may call it; its own thread starts with the first request for a notification.
class ReferenceClock : public Unknown<IReferenceClock> {
 public:
  explicit ReferenceClock(IUnknown* outer) : Unknown(outer) {}
  ~ReferenceClock() override = default;

  STDMETHODIMP GetTime(REFERENCE_TIME* time) override;
  STDMETHODIMP AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event,
                          DWORD_PTR* cookie) override;
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period,
                              HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override;

 private:
  struct Request {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for an event that is set once, else `handle` is a semaphore.
    HANDLE handle;
  };

  HRESULT Advise(const Request& request, DWORD_PTR* cookie);
  // Notifies when the request is due, and comes back when it is due next.
  void Serve(DWORD_PTR cookie);

  base::Lock lock_;
  std::map<DWORD_PTR, Request> requests_;
  DWORD_PTR last_cookie_ = 0;
  base::Thread thread_{"ReferenceClock"};
};

// A span of reference time for a wait, which ends after an hour at the latest.
base::Clock::duration ToWaitDuration(REFERENCE_TIME span);

}  // namespace tarvo::base_classes_port
