// The library's life as the host's players give it: COM and the process-wide settings last from
// the first player to the last, and the next player starts afresh.

#include <gtest/gtest.h>

#include <memory>

#include "support/test_player.h"

namespace tarvo::test {
namespace {

bool InApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

int BufferingMilliseconds(TestPlayer& player) {
  return player.Call([](auto& p) { return p.GetBufferingDuration(); });
}

class Lifetime : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(Lifetime);

TEST_P(Lifetime, SettingsAndComLastUntilTheLastPlayerGoes) {
  PlayerLibrary();
  ASSERT_FALSE(InApartment());
  for (int cycle = 0; cycle < 2; ++cycle) {
    auto first = std::make_unique<TestPlayer>(GetParam());
    EXPECT_TRUE(InApartment());
    EXPECT_EQ(BufferingMilliseconds(*first), 4000) << "cycle " << cycle;
    first->SetBufferingDuration(1500);
    {
      TestPlayer second(GetParam());
      first.reset();
      EXPECT_EQ(BufferingMilliseconds(second), 1500);
      EXPECT_TRUE(InApartment());
    }
    EXPECT_FALSE(InApartment()) << "cycle " << cycle;
  }
}

TEST_P(Lifetime, LeavesTheHostsOwnApartmentAlone) {
  PlayerLibrary();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  std::make_unique<TestPlayer>(GetParam()).reset();
  EXPECT_TRUE(InApartment());
  CoUninitialize();
}

}  // namespace
}  // namespace tarvo::test
