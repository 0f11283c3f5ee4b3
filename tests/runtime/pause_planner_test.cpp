#include <gtest/gtest.h>

#include "runtime/cpu_usage/pause_planner.h"

namespace tarvo {
namespace {

constexpr int64_t kMs = 10'000;  // 100 ns per millisecond.

// Feeds samples of (tick count, processor time in ms) and returns the pauses.
class Planner {
 public:
  explicit Planner(PausePlanner::Limits limits) : limits_(limits) {}
  int64_t Sample(int64_t now, int64_t processor_ms, int64_t progress = 0) {
    return planner_.OnSample(now, processor_ms * kMs, limits_, [&] { return progress; });
  }

 private:
  PausePlanner planner_;
  PausePlanner::Limits limits_;
};

TEST(PausePlannerTest, PausesForTheShareOfTheTimeUsed) {
  struct Case {
    int percent;
    int64_t used;
    int64_t pause;
  };
  const Case cases[] = {{25, 60, 180}, {10, 150, 1000}, {100, 500, 0},
                        {50, 49, 0},   {1, 50, 1000},   {75, 90, 30}};
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.percent << "% of " << test.used << " ms");
    Planner planner({.percent = test.percent});
    EXPECT_EQ(planner.Sample(1000, 7), 0);  // The first sample only starts the measurement.
    EXPECT_EQ(planner.Sample(1030, 7 + test.used), test.pause);
  }
}

TEST(PausePlannerTest, AShortRunIsMeasuredOnFromTheSamePoint) {
  Planner planner({.percent = 25});
  EXPECT_EQ(planner.Sample(0, 0), 0);
  EXPECT_EQ(planner.Sample(30, 30), 0);
  EXPECT_EQ(planner.Sample(60, 60), 180);
  // The tick after a pause starts a new measurement.
  EXPECT_EQ(planner.Sample(300, 60), 0);
  EXPECT_EQ(planner.Sample(330, 110), 150);
}

TEST(PausePlannerTest, ABudgetShortensThePausesAndMovesThemHalfway) {
  Planner planner({.percent = 20, .time_budget = 10'000, .total_work = 1000});
  EXPECT_EQ(planner.Sample(1000, 0), 0);
  // Plenty of time: the pause of the share, 400, moved halfway from 0.
  EXPECT_EQ(planner.Sample(1100, 100, 100), 200);
  EXPECT_EQ(planner.Sample(1500, 100), 0);
  EXPECT_EQ(planner.Sample(1600, 200, 550), 300);
  // Far behind: (11000 - 2000) x (3 / 3) / 997 x 85 / 100 = 7 ms allowed, less than was used, so
  // no pause, but halfway from 300: 150.
  EXPECT_EQ(planner.Sample(1900, 200), 0);
  EXPECT_EQ(planner.Sample(2000, 300, 3), 150);
  // Halfway from 150 to 0, then from 75 to 0: the halving of -75 rounds down, to -38.
  EXPECT_EQ(planner.Sample(2100, 300), 0);
  EXPECT_EQ(planner.Sample(2200, 400, 4), 75);
  EXPECT_EQ(planner.Sample(2300, 400), 0);
  EXPECT_EQ(planner.Sample(2400, 500, 5), 38);
}

TEST(PausePlannerTest, NoPausesOnceTheBudgetHasRunOut) {
  Planner planner({.percent = 25, .time_budget = 500, .total_work = 10});
  EXPECT_EQ(planner.Sample(1000, 0), 0);
  EXPECT_EQ(planner.Sample(1501, 200, 1), 0);
  EXPECT_EQ(planner.Sample(1600, 400, 1), 0);
}

}  // namespace
}  // namespace tarvo
