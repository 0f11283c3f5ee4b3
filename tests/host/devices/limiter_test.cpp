// The processor-share limiter of export 6 on a real busy thread.

#include <gtest/gtest.h>

#include "base/com_ptr.h"
#include "support/busy_thread.h"
#include "support/library.h"
#include "support/rig.h"
#include "trplayer/exports.h"
#include "trplayer/thread_cpu_usage_control.h"

namespace tarvo::test {
namespace {

base::ComPtr<IThreadCpuUsageControl> MakeControl(const Library& kernel) {
  base::ComPtr<IThreadCpuUsageControl> control;
  EXPECT_EQ(kCreateThreadCpuUsageControl.From(kernel.handle())(&control), S_OK);
  return control;
}

TEST(LimiterTest, ABusyThreadIsSuspendedAgainAndAgainAndGoesOn) {
  const Library kernel;
  // Often inside the heap's lock when it is suspended, which nothing may then need until it goes
  // on.
  BusyThread busy(/*allocating=*/true);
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
