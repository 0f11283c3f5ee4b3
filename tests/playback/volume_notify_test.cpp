/*
 * Checks that VolumeNotify turns volume events into a signal with the old and the new whole
 * percent, sent only when that percent changes.
 */
#include <gmock/gmock.h>

#include "playback/volume_notify.h"

namespace tarvo {
namespace {

TEST(VolumeNotifyTest, ReportsEachChangeOfTheWholePercent) {
  const auto notify = MakeCom<VolumeNotify>();
  std::vector<std::pair<int, int>> changes;
  const base::ScopedConnection connection =
      notify->changed().Connect([&](int from, int to) { changes.emplace_back(from, to); });
  // Fractions are cut off, not rounded: 0.505, 0.509 and 0.5 are all 50, so only the first
  // reports. The last, 0.004, is 0 like the value before it.
  for (const float volume : {0.505f, 0.509f, 0.5f, 1.0f, 0.0f, 0.004f}) {
    EXPECT_EQ(notify->OnSimpleVolumeChanged(volume, FALSE, nullptr), S_OK);
  }
  EXPECT_THAT(changes,
              testing::ElementsAre(std::pair(0, 50), std::pair(50, 100), std::pair(100, 0)));
  // The other events say nothing.
  EXPECT_EQ(notify->OnStateChanged(AudioSessionStateActive), S_OK);
  EXPECT_EQ(notify->OnSessionDisconnected(DisconnectReasonDeviceRemoval), S_OK);
  EXPECT_EQ(changes.size(), 3u);
}

}  // namespace
}  // namespace tarvo
