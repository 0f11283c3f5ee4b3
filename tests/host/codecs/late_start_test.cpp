// A file whose first time stamp lies well after 0, as that of a recorded broadcast does: it plays
// from its first sound, and a start position counts from there.

#include <gmock/gmock.h>

#include "support/rig.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr int64_t kSecond = 10'000'000;

// Three seconds of tone whose first packet is stamped 10 s.
std::filesystem::path LateAsf() {
  return Fixture("late-start.asf",
                 "ffmpeg -v error -f lavfi -i sine=1000:d=3 -c:a wmav2 -b:a 64k "
                 "-output_ts_offset 10 $OUT");
}

class LateStartTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(LateStartTest);

TEST_P(LateStartTest, PlaysWholeOrFromAStartCountedFromItsFirstSound) {
  const TappedSound whole = player_.PlayToEnd(LateAsf());
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(whole.ToSound().seconds(), 3, 0.1);

  // Counted from the file's own stamps, 2 s would lie before the first packet, and all would play.
  TestPlayer from_two(GetParam());
  const TappedSound tail = from_two.PlayToEnd(LateAsf(), {.start = 2 * kSecond});
  EXPECT_THAT(from_two.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(tail.ToSound().seconds(), 1, 0.1);
}

}  // namespace
}  // namespace tarvo::test
