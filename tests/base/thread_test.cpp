/*
 * Exercises the task thread with its delayed tasks, cancellation, window messages and repeating
 * timer, above all where lifetimes and shutdown meet. Tasks write to plain locals of the test,
 * which is sound because the test reads them only after Stop, RunTaskAndWait or an event has
 * ordered the two threads. Some tests keep the queue busy with a task that posts itself again.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/cancelable_tasks.h"
#include "base/timer.h"
#include "base/waitable_event.h"

namespace base {
namespace {

using namespace std::chrono_literals;

ScopedWindow MakeWindow(WNDPROC procedure) {
  ScopedWindow window(
      CreateWindowW(L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
  SetWindowLongPtrW(window.get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  return window;
}

// WM_APP signals the event in lParam and is answered with 42.
LRESULT CALLBACK SignalOnAppMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_APP) return DefWindowProcW(window, message, wparam, lparam);
  reinterpret_cast<WaitableEvent*>(lparam)->Signal();
  return 42;
}

TEST(Thread, StopRunsWhatWasPostedAndDropsTheRest) {
  for (const auto type : {MessageLoop::Type::kDefault, MessageLoop::Type::kUI}) {
    Thread thread("test");
    EXPECT_FALSE(thread.PostTask([] {}));
    ASSERT_TRUE(thread.Start(type));

    std::vector<int> order;
    DWORD released_on = 0;
    // The deleter runs even for a null pointer. The only reference moves into a task due in an
    // hour, so released_on tells which thread destroyed that dropped task.
    std::shared_ptr<void> captured(nullptr, [&](void*) { released_on = GetCurrentThreadId(); });
    thread.PostDelayedTask([&, captured = std::move(captured)] { order.push_back(-1); }, 1h);
    thread.PostTask([] { throw std::runtime_error("ends this task only"); });
    for (int i = 0; i < 3; ++i) thread.PostTask([&, i] { order.push_back(i); });
    // Keeps the queue from ever running empty, so Stop cannot simply wait until nothing is left.
    Task repost = [&] { thread.PostTask(repost); };
    thread.PostTask(repost);
    thread.Stop();

    EXPECT_EQ(order, (std::vector{0, 1, 2}));
    EXPECT_NE(released_on, 0u);
    // Dropped tasks must be destroyed on the thread they were posted to, not on the one that calls
    // Stop.
    EXPECT_NE(released_on, GetCurrentThreadId());
    EXPECT_FALSE(thread.RunTaskAndWait([] {}));
    ASSERT_TRUE(thread.Start(type));
    EXPECT_TRUE(thread.RunTaskAndWait([&] { EXPECT_TRUE(thread.BelongsToCurrentThread()); }));
  }
}

TEST(Thread, DelayedTasksRunWhenDueEvenUnderAStreamOfTasks) {
  Thread thread("test");
  thread.Start();
  Task repost = [&] { thread.PostTask(repost); };
  thread.PostTask(repost);

  WaitableEvent done;
  CancelableTasks canceled;
  std::vector<int> order;
  const Clock::time_point start = Clock::now();
  thread.PostTask([&] {
    thread.PostDelayedTask([&] { order.push_back(1); }, 10ms);
    thread.PostDelayedTask(canceled.Wrap([&] { order.push_back(-1); }), 20ms);
    canceled.Cancel();
    // Cancel affects only what was wrapped before it: the -1 never appears, but this later task
    // runs.
    thread.PostDelayedTask(canceled.Wrap([&] { order.push_back(2); }), 30ms);
    thread.PostDelayedTask([&] { done.Signal(); }, 40ms);
  });
  done.Wait();
  thread.Stop();
  EXPECT_GE(Clock::now() - start, 40ms);
  EXPECT_EQ(order, (std::vector{1, 2}));
}

TEST(Thread, MayBeDestroyedByItsOwnTask) {
  auto thread = std::make_unique<Thread>("test");
  thread->Start();
  WaitableEvent posted, done;
  thread->PostTask([&] {
    // Holds the destruction back until the second task is queued; otherwise the test would use the
    // pointer while it is being reset. That queued task must still run, or done would never be
    // signaled.
    posted.Wait();
    thread.reset();
  });
  thread->PostTask([&] { done.Signal(); });
  posted.Signal();
  done.Wait();
  EXPECT_EQ(thread, nullptr);
}

TEST(Thread, UiLoopDispatchesWindowMessages) {
  Thread thread("test");
  thread.Start(MessageLoop::Type::kUI);
  ScopedWindow window;
  // A window gets its messages on the thread that created it and can only be destroyed there, so
  // both happen in tasks.
  thread.RunTaskAndWait([&] { window = MakeWindow(&SignalOnAppMessage); });
  WaitableEvent seen;
  PostMessageW(window.get(), WM_APP, 0, reinterpret_cast<LPARAM>(&seen));
  EXPECT_TRUE(seen.WaitFor(1min));
  thread.RunTaskAndWait([&] { window.reset(); });
}

TEST(Thread, StopAnswersMessagesThatTheThreadSends) {
  const ScopedWindow window = MakeWindow(&SignalOnAppMessage);
  Thread thread("test");
  thread.Start();
  WaitableEvent seen;
  LRESULT answer = 0;
  thread.PostTask(
      [&] { answer = SendMessageW(window.get(), WM_APP, 0, reinterpret_cast<LPARAM>(&seen)); });
  // The window belongs to the test's own thread, so the task's SendMessageW returns only if Stop
  // handles sent messages while it waits. A plain wait would deadlock.
  thread.Stop();
  EXPECT_EQ(answer, 42);
}

TEST(RepeatingTimer, RepeatsUntilItsOwnTaskDestroysIt) {
  Thread thread("test");
  thread.Start();
  auto timer = std::make_unique<RepeatingTimer>();
  int ticks = 0;
  WaitableEvent done;
  thread.PostTask([&] {
    timer->Start(1ms, [&] { ticks += 100; });
    // Starting again replaces the first task; a single tick of the old one would add 100 and spoil
    // the count.
    timer->Start(2ms, [&] {
      if (++ticks < 3) return;
      timer.reset();
      thread.PostDelayedTask([&] { done.Signal(); }, 10ms);  // Due after the tick already posted.
    });
  });
  done.Wait();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace base
