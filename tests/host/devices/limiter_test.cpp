// The processor-share limiter of export 6 on a real busy thread.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/com_ptr.h"
#include "support/library.h"
#include "support/rig.h"
#include "trplayer/exports.h"
#include "trplayer/thread_cpu_usage_control.h"

namespace tarvo::test {
namespace {

// Counts as fast as it can, allocating as it goes, so that it is often inside the heap's lock when
// it is suspended.
class BusyThread {
 public:
  BusyThread()
      : thread_([this] {
          id_ = GetCurrentThreadId();
          while (!stop_) {
            void* block = std::malloc(64 + count_ % 4096);
            static_cast<volatile char*>(block)[0] = 1;
            std::free(block);
            ++count_;
          }
        }) {
    while (id_ == 0) std::this_thread::yield();
    handle_ = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id_);
  }
  ~BusyThread() {
    stop_ = true;
    thread_.join();
    CloseHandle(handle_);
  }

  DWORD id() const { return id_; }
  uint64_t count() const { return count_; }
  // How often the thread is suspended by others at this moment.
  DWORD Suspensions() const {
    const DWORD before = SuspendThread(handle_);
    ResumeThread(handle_);
    return before;
  }

 private:
  std::atomic<DWORD> id_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<uint64_t> count_ = 0;
  std::thread thread_;
  HANDLE handle_ = nullptr;
};

base::ComPtr<IThreadCpuUsageControl> MakeControl(const Library& kernel) {
  base::ComPtr<IThreadCpuUsageControl> control;
  EXPECT_EQ(kCreateThreadCpuUsageControl.From(kernel.handle())(&control), S_OK);
  return control;
}

TEST(LimiterTest, ABusyThreadIsSuspendedAgainAndAgainAndGoesOn) {
  const Library kernel;
  BusyThread busy;
  base::ComPtr<IThreadCpuUsageControl> control = MakeControl(kernel);
  ASSERT_TRUE(control);
  control->AttachThread(busy.id());
  EXPECT_EQ(control->SetPercent(25), 25u);
  control->Start();
  for (int pause = 0; pause < 5; ++pause) {
    SCOPED_TRACE(pause);
    ASSERT_TRUE(WaitUntil([&] { return busy.Suspensions() > 0; }));
    const uint64_t count = busy.count();
    ASSERT_TRUE(WaitUntil([&] { return busy.count() > count + 1000; }));
  }
  // Released while the thread is suspended: it runs on at once.
  ASSERT_TRUE(WaitUntil([&] { return busy.Suspensions() > 0; }));
  control.reset();
  EXPECT_EQ(busy.Suspensions(), 0u);
  const uint64_t count = busy.count();
  ASSERT_TRUE(WaitUntil([&] { return busy.count() > count + 1000; }));
}

TEST(LimiterTest, AFullShareAndTheAttachingThreadAreNeverSuspended) {
  const Library kernel;
  BusyThread busy;
  const auto full = MakeControl(kernel);
  full->AttachThread(busy.id());
  full->SetPercent(100);
  EXPECT_EQ(full->SetPercent(0), 0u);  // Ignored, as is 101.
  full->SetPercent(101);
  full->Start();
  // The calling thread itself: Start does nothing for it.
  const auto own = MakeControl(kernel);
  own->AttachThread(GetCurrentThreadId());
  own->Start();
  const uint64_t until = busy.count() + 20'000'000;
  bool suspended = false;
  ASSERT_TRUE(WaitUntil([&] {
    suspended |= busy.Suspensions() > 0;
    return busy.count() > until;
  }));
  EXPECT_FALSE(suspended);
}

}  // namespace
}  // namespace tarvo::test
