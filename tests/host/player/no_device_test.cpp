// Playing on a machine without a sound device.

#include <gmock/gmock.h>

#include "host/player/media.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

class NoDeviceTest : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(NoDeviceTest);

TEST_P(NoDeviceTest, AnOpenFailsForWantOfADeviceNotOfTheMedia) {
  StopSoundServer();
  TestPlayer player(GetParam());
  player.Open(ToneFile("wav", 1));
  ASSERT_TRUE(player.WaitFor(kStopped));
  // The first generation shows no general error after the missing device of the same request.
  if (GetParam() == Generation::kFirst) {
    EXPECT_THAT(player.states(), ElementsAre(kOpening, kNoAudioDevice, kStopped));
  } else {
    EXPECT_THAT(player.states(),
                ElementsAre(kOpening, kNoAudioDevice, kGeneralError, kOpenFailed, kStopped));
    EXPECT_EQ(player.events(kOpenFailed).at(0).value, E_FAIL);
  }
}

}  // namespace
}  // namespace tarvo::test
