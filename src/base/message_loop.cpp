#include "base/message_loop.h"

#include <mutex>
#include <utility>

#include "base/thread_local_slot.h"

namespace base {
namespace {

ThreadLocalSlot g_current_loop;

// So that a window that keeps posting to itself cannot starve the tasks.
constexpr int kMaxMessagesBetweenTasks = 64;
constexpr std::chrono::hours kIdleSleep(24);

}  // namespace

MessageLoop* MessageLoop::current() { return reinterpret_cast<MessageLoop*>(g_current_loop.Get()); }

bool MessageLoop::PostTask(Task task) {
  AutoLock hold(lock_);
  if (quitting_) return false;
  tasks_.push_back(std::move(task));
  Wake();
  return true;
}

bool MessageLoop::PostDelayedTask(Task task, Clock::duration delay) {
  AutoLock hold(lock_);
  if (quitting_) return false;
  delayed_tasks_.emplace(Clock::now() + delay, std::move(task));
  Wake();
  return true;
}

void MessageLoop::Quit() {
  AutoLock hold(lock_);
  quitting_ = true;
  Wake();
}

void MessageLoop::Run() {
  g_current_loop.Set(reinterpret_cast<std::intptr_t>(this));
  while (const std::optional<Task> task = NextTask()) runner_(*task);
  // Nothing is added after Quit. What the tasks captured is released here, on their own thread.
  delayed_tasks_.clear();
  g_current_loop.Set(0);
}

std::optional<Task> MessageLoop::NextTask() {
  while (true) {
    if (type_ == Type::kUI) DispatchWindowMessages();

    std::unique_lock hold(lock_);
    if (!quitting_) QueueDueTasks();
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      return task;
    }
    if (quitting_) return std::nullopt;

    const Clock::duration timeout =
        delayed_tasks_.empty() ? kIdleSleep : delayed_tasks_.begin()->first - Clock::now();
    sleeping_ = true;
    if (type_ == Type::kUI) {
      hold.unlock();
      const HANDLE wake = wake_event_.handle();
      MsgWaitForMultipleObjectsEx(1, &wake, ToTimeout(timeout), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      hold.lock();
    } else {
      wake_condition_.WaitFor(lock_, timeout, [this] { return !sleeping_; });
    }
    sleeping_ = false;
  }
}

void MessageLoop::QueueDueTasks() {
  while (!delayed_tasks_.empty() && delayed_tasks_.begin()->first <= Clock::now()) {
    tasks_.push_back(std::move(delayed_tasks_.extract(delayed_tasks_.begin()).mapped()));
  }
}

void MessageLoop::DispatchWindowMessages() {
  MSG message;
  for (int count = 0;
       count < kMaxMessagesBetweenTasks && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++count) {
    runner_([&message] {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    });
  }
}

void MessageLoop::Wake() {
  if (!std::exchange(sleeping_, false)) return;
  if (type_ == Type::kUI) {
    wake_event_.Signal();
  } else {
    wake_condition_.NotifyOne();
  }
}

}  // namespace base
