#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "base/clock.h"
#include "base/lock.h"
#include "base/waitable_event.h"

namespace base {

using Task = std::function<void()>;

// The task queue of one `Thread`. Tasks run one at a time in the order of posting; a delayed task
// joins that order when it falls due. Tasks may be posted from any thread.
class MessageLoop {
 public:
  enum class Type {
    kDefault,
    kUI,  // Also dispatches the thread's window messages, between tasks.
  };
  // Calls a task; lets a kind of thread put handlers around everything that its loop runs.
  using TaskRunner = void (*)(const Task&);

  MessageLoop(Type type, TaskRunner runner) : type_(type), runner_(runner) {}

  // The loop that the calling thread runs, or null.
  static MessageLoop* current();

  // False, with the task dropped, once the loop has been told to quit.
  bool PostTask(Task task);
  bool PostDelayedTask(Task task, Clock::duration delay);

  // Runs the loop on the calling thread until `Quit`.
  void Run();

  // Ends `Run` after the tasks posted so far; delayed tasks that are not yet due never run.
  void Quit();

 private:
  // The next task, after waiting for it; none when the loop is to end.
  std::optional<Task> NextTask();
  void QueueDueTasks();
  void DispatchWindowMessages();
  void Wake();

  const Type type_;
  const TaskRunner runner_;

  Lock lock_;
  std::deque<Task> tasks_;
  std::multimap<Clock::time_point, Task> delayed_tasks_;
  bool quitting_ = false;
  bool sleeping_ = false;

  // A plain loop sleeps on the condition variable, which is the cheaper to wake; a UI loop needs a
  // kernel object to wait on beside its message queue.
  ConditionVariable wake_condition_;
  WaitableEvent wake_event_{WaitableEvent::Mode::kAutoReset};
};

}  // namespace base
