#pragma once

#include "base/handle.h"
#include "base/lock.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "core/dll_root_obj.h"
#include "core/unknown.h"
#include "runtime/cpu_usage/pause_planner.h"
#include "trplayer/thread_cpu_usage_control.h"

namespace tarvo {

// Caps a thread's processor share by suspending it now and then. The host configures it; the
// process-wide thread "sched" measures.
class ThreadCpuUsageControl final : public Extends<DllRootObj, WithoutIid<IThreadCpuUsageControl>> {
 public:
  ~ThreadCpuUsageControl() override;

  void __stdcall AttachThread(DWORD thread_id) override;
  void __stdcall SetProgressProvider(IThreadWorkProgress* provider) override;
  unsigned __stdcall SetPercent(unsigned percent) override;
  void __stdcall SetNormalPriority(bool normal) override;
  void __stdcall SetTimeBudget(int milliseconds) override;
  void __stdcall SetTotalWork(int low, int high) override;
  void __stdcall Start() override;
  void __stdcall Reserved10(int) override {}
  void __stdcall Reserved11(int) override {}

 private:
  class ScheduleThread;

  void Tick();
  void Pause(base::Milliseconds duration);
  // Afterwards the thread runs and is left alone.
  void StopLimiting();

  base::Lock lock_;  // Guards the next two.
  PausePlanner::Limits limits_;
  IThreadWorkProgress* progress_provider_ = nullptr;

  // These change only while the control is not started.
  base::ScopedHandle thread_;
  bool other_thread_ = true;
  bool started_ = false;

  PausePlanner planner_;  // Used on "sched".

  // A suspended thread may hold any lock, even the heap's, and "sched" allocates and calls the
  // host. So pauses have a thread of their own, which only waits between suspending and resuming.
  base::WaitableEvent stopping_;
  base::Thread pause_thread_{"sched pause"};
};

}  // namespace tarvo
