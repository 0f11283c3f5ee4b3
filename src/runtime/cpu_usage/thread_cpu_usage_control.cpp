#include "runtime/cpu_usage/thread_cpu_usage_control.h"

#include <map>
#include <memory>

#include "base/timer.h"
#include "core/singleton.h"

namespace tarvo {
namespace {

constexpr base::Milliseconds kTickPeriod{30};

int64_t JoinHalves(uint32_t low, uint32_t high) {
  return static_cast<int64_t>(uint64_t{high} << 32 | low);
}

// Kernel and user time together, in 100 ns.
std::optional<int64_t> GetProcessorTime(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return std::nullopt;
  return JoinHalves(kernel.dwLowDateTime, kernel.dwHighDateTime) +
         JoinHalves(user.dwLowDateTime, user.dwHighDateTime);
}

}  // namespace

// Ticks the started controls on the thread "sched", which runs only while there are any.
class ThreadCpuUsageControl::ScheduleThread {
 public:
  void Add(ThreadCpuUsageControl* control) {
    base::AutoLock hold(lock_);
    thread_.Start();
    base::RepeatingTimer& timer = timers_[control];
    thread_.PostTask(
        [&timer, control] { timer.Start(kTickPeriod, [control] { control->Tick(); }); });
  }

  // No tick of the control runs afterwards.
  void Remove(ThreadCpuUsageControl* control) {
    base::AutoLock hold(lock_);
    thread_.RunTaskAndWait([&timer = timers_[control]] { timer.Stop(); });
    timers_.erase(control);
    if (timers_.empty()) thread_.Stop();
  }

 private:
  base::Lock lock_;
  std::map<ThreadCpuUsageControl*, base::RepeatingTimer> timers_;
  base::Thread thread_{"sched"};
};

ThreadCpuUsageControl::~ThreadCpuUsageControl() { StopLimiting(); }

void ThreadCpuUsageControl::AttachThread(DWORD thread_id) {
  StopLimiting();
  planner_ = {};
  other_thread_ = thread_id != GetCurrentThreadId();
  thread_.reset(OpenThread(
      THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION | THREAD_SET_INFORMATION, FALSE, thread_id));
}

void ThreadCpuUsageControl::SetProgressProvider(IThreadWorkProgress* provider) {
  base::AutoLock hold(lock_);
  progress_provider_ = provider;
}

unsigned ThreadCpuUsageControl::SetPercent(unsigned percent) {
  base::AutoLock hold(lock_);
  if (percent >= 1 && percent <= 100) limits_.percent = percent;
  return percent;
}

void ThreadCpuUsageControl::SetNormalPriority(bool normal) {
  SetThreadPriority(thread_.get(), normal ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_BELOW_NORMAL);
}

void ThreadCpuUsageControl::SetTimeBudget(int milliseconds) {
  base::AutoLock hold(lock_);
  limits_.time_budget = JoinHalves(milliseconds, 0);
}

void ThreadCpuUsageControl::SetTotalWork(int low, int high) {
  base::AutoLock hold(lock_);
  limits_.total_work = JoinHalves(low, high);
}

void ThreadCpuUsageControl::Start() {
  if (!other_thread_ || !thread_) return;
  if (!std::exchange(started_, true)) {
    pause_thread_.Start();
    Singleton<ScheduleThread>::Get().Add(this);
  }
  ResumeThread(thread_.get());
}

void ThreadCpuUsageControl::Tick() {
  const auto processor_time = GetProcessorTime(thread_.get());
  if (!processor_time) return;
  PausePlanner::Limits limits;
  IThreadWorkProgress* provider = nullptr;
  {
    base::AutoLock hold(lock_);
    limits = limits_;
    provider = progress_provider_;
  }
  const base::Milliseconds pause(planner_.OnSample(GetTickCount64(), *processor_time, limits, [&] {
    return provider ? provider->GetProgress(this) : 0;
  }));
  if (pause > pause.zero()) pause_thread_.PostTask([this, pause] { Pause(pause); });
}

void ThreadCpuUsageControl::Pause(base::Milliseconds duration) {
  if (SuspendThread(thread_.get()) == static_cast<DWORD>(-1)) return;
  stopping_.WaitFor(duration);
  ResumeThread(thread_.get());
}

void ThreadCpuUsageControl::StopLimiting() {
  if (!std::exchange(started_, false)) return;
  stopping_.Signal();  // First, because what follows may need a lock of the paused thread.
  Singleton<ScheduleThread>::Get().Remove(this);
  pause_thread_.Stop();
  stopping_.Reset();
}

}  // namespace tarvo
