#include "base/thread.h"

#include <objbase.h>
#include <process.h>

#include <exception>
#include <utility>

#include "base/thread_local_slot.h"
#include "base/waitable_event.h"

namespace base {
namespace {

ThreadLocalSlot g_in_apartment;

void RunPlainTask(const Task& task) {
  try {
    task();
  } catch (const std::exception&) {
    // There is nobody to tell, and letting it pass would end the host's process.
  }
}

// Shows the name in debuggers and crash dumps, from Windows 10 on.
void NameThread(HANDLE thread, const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, const wchar_t*);
  if (const auto set_description =
          GetExport<SetDescription>(GetModuleHandleW(L"kernelbase.dll"), "SetThreadDescription")) {
    set_description(thread, std::wstring(name.begin(), name.end()).c_str());
  }
}

}  // namespace

Thread::Thread(std::string name) : Thread(std::move(name), &RunPlainTask) {}

Thread::Thread(std::string name, MessageLoop::TaskRunner runner)
    : name_(std::move(name)), runner_(runner) {}

bool Thread::Start(MessageLoop::Type type) {
  AutoLock hold(lock_);
  if (run_) return true;

  const auto run = std::make_shared<Run>(type, runner_);
  auto reference = std::make_unique<std::shared_ptr<Run>>(run);
  unsigned id = 0;
  run->handle.reset(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadMain, reference.get(), 0, &id)));
  if (!run->handle) return false;
  reference.release();  // Now the new thread's.
  run->id = id;
  NameThread(run->handle.get(), name_);
  run_ = run;
  return true;
}

unsigned __stdcall Thread::ThreadMain(void* run) {
  const std::unique_ptr<std::shared_ptr<Run>> reference(static_cast<std::shared_ptr<Run>*>(run));
  (*reference)->loop.Run();
  return 0;
}

void Thread::Stop() {
  const std::shared_ptr<Run> run = CurrentRun();
  if (!run) return;
  run->loop.Quit();
  if (run->id != GetCurrentThreadId()) WaitAnsweringSentMessages(run->handle.get());

  AutoLock hold(lock_);
  if (run_ == run) run_.reset();
}

bool Thread::IsRunning() const { return CurrentRun() != nullptr; }

bool Thread::BelongsToCurrentThread() const {
  const std::shared_ptr<Run> run = CurrentRun();
  return run && run->id == GetCurrentThreadId();
}

bool Thread::PostTask(Task task) {
  const std::shared_ptr<Run> run = CurrentRun();
  return run && run->loop.PostTask(std::move(task));
}

bool Thread::PostDelayedTask(Task task, Clock::duration delay) {
  const std::shared_ptr<Run> run = CurrentRun();
  return run && run->loop.PostDelayedTask(std::move(task), delay);
}

bool Thread::RunTaskAndWait(const Task& task) {
  if (BelongsToCurrentThread()) {
    task();
    return true;
  }
  WaitableEvent done;
  // Signals when the loop lets go of the task, so also when the task ends in an exception.
  std::shared_ptr<WaitableEvent> signal_when_dropped(&done,
                                                     [](WaitableEvent* event) { event->Signal(); });
  if (!PostTask([&task, signal = std::move(signal_when_dropped)] { task(); })) return false;
  WaitAnsweringSentMessages(done.handle());
  return true;
}

void Thread::SetPriority(int priority) {
  if (const std::shared_ptr<Run> run = CurrentRun()) SetThreadPriority(run->handle.get(), priority);
}

std::shared_ptr<Thread::Run> Thread::CurrentRun() const {
  AutoLock hold(lock_);
  return run_;
}

void EnterSingleThreadedApartment() {
  if (!g_in_apartment.Get()) {
    g_in_apartment.Set(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
}

void LeaveSingleThreadedApartment() {
  if (g_in_apartment.Get()) CoUninitialize();
  g_in_apartment.Set(false);
}

}  // namespace base
