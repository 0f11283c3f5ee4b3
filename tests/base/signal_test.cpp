/*
 * Checks that slots are called in the order they were connected, even when one disconnects itself
 * during its call, and that Disconnect waits for a call running on another thread.
 */
#include "base/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace base {
namespace {

TEST(Signal, CallsSlotsInOrderWhileTheirConnectionsLive) {
  Signal<const std::string&, int> signal;
  std::string log;
  ScopedConnection first = signal.Connect([&](const std::string& text, int) {
    log += "1" + text;
    first.Disconnect();
  });
  {
    const ScopedConnection second = signal.Connect(
        [&](const std::string& text, int number) { log += std::to_string(number) + text; });
    signal.Fire("a", 2);
    signal.Fire("b", 3);
  }
  signal.Fire("c", 4);
  EXPECT_EQ(log, "1a2a3b");
}

TEST(Signal, DisconnectWaitsForTheCallInProgress) {
  Signal<> signal;
  std::atomic<bool> firing = true;
  std::thread firer([&] {
    while (firing) signal.Fire();
  });
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> entered = 0, left = 0;
    ScopedConnection connection = signal.Connect([&] {
      ++entered;
      Sleep(1);
      ++left;
    });
    while (entered == 0) Sleep(0);
    // If this returned during the slot's sleep, entered would be one ahead of left, and the slot
    // would go on to write to counters whose scope has ended.
    connection.Disconnect();
    EXPECT_EQ(entered, left);
  }
  firing = false;
  firer.join();
}

}  // namespace
}  // namespace base
