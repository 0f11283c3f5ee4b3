/*
 * Runs a player through a seek to the end, then keeps only the sound tapped since the last reset.
 */
#include "host/sacd/seeking.h"

#include <gtest/gtest.h>

namespace tarvo::test {

Sound PlayAndSeek(TestPlayer& player, int64_t after, int64_t to) {
  // These checks don't return on failure, so the later steps still run.
  EXPECT_TRUE(player.PlayWhenOpened());
  EXPECT_TRUE(player.WaitForPosition(after));
  player.Seek(to);
  EXPECT_TRUE(player.WaitFor(Event::kEndOfStream));
  TappedSound rest = player.tap().sound();
  // With 4096 bytes before the last reset, bytes 0 to 4095 go.
  rest.bytes.erase(rest.bytes.begin(), rest.bytes.begin() + rest.bytes_before_last_reset);
  return rest.ToSound();
}

}  // namespace tarvo::test
