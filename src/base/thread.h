#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/handle.h"
#include "base/lock.h"
#include "base/message_loop.h"

namespace base {

// A named thread that runs a `MessageLoop`. Every method may be called from any thread.
//
// Declare it after the members that its tasks use, or stop it first in the owner's destructor.
// A C++ exception that leaves a task ends that task only.
class Thread {
 public:
  explicit Thread(std::string name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread() { Stop(); }

  // True when the thread runs afterwards. A stopped thread may be started again.
  bool Start(MessageLoop::Type type = MessageLoop::Type::kDefault);

  // Lets the tasks posted so far run, refuses later ones, drops delayed ones and joins the thread,
  // answering sent window messages meanwhile. Called by one of the thread's own tasks it cannot
  // join: the loop then finishes by itself and no longer needs this object.
  void Stop();

  bool IsRunning() const;
  bool BelongsToCurrentThread() const;

  // False, with the task dropped, when the thread is not running or is stopping.
  bool PostTask(Task task);
  bool PostDelayedTask(Task task, Clock::duration delay);

  // Runs the task on the thread and waits until it has ended, answering sent window messages
  // meanwhile; on the thread itself it is simply called. False when it could not be posted.
  bool RunTaskAndWait(const Task& task);

  // Does nothing when the thread is not running.
  void SetPriority(int priority);

 protected:
  Thread(std::string name, MessageLoop::TaskRunner runner);

 private:
  // One run of the thread, from Start to its end.
  struct Run {
    Run(MessageLoop::Type type, MessageLoop::TaskRunner runner) : loop(type, runner) {}
    MessageLoop loop;
    ScopedHandle handle;
    DWORD id = 0;
  };

  static unsigned __stdcall ThreadMain(void* run);
  std::shared_ptr<Run> CurrentRun() const;

  const std::string name_;
  const MessageLoop::TaskRunner runner_;
  mutable Lock lock_;
  std::shared_ptr<Run> run_;
};

// A first and a last task for a thread that needs a single-threaded COM apartment.
void EnterSingleThreadedApartment();
void LeaveSingleThreadedApartment();

}  // namespace base
