#include <gmock/gmock.h>

#include "demux/matroska/time_stamp_completer.h"

namespace tarvo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// The frames of a laced block after the first carry the block's time but no stamp of their own.
MediaPacketPtr Frame(int64_t start, bool stamped) {
  return std::make_shared<MediaPacket>(
      MediaPacket{.has_time_stamp = stamped, .start = start, .stop = start + 1});
}

std::vector<std::pair<int64_t, int64_t>> Spans(const PacketList& packets) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const MediaPacketPtr& packet : packets) spans.emplace_back(packet->start, packet->stop);
  return spans;
}

// Adds a block of `frames` frames at `start`, and returns what that completed.
PacketList AddBlock(TimeStampCompleter& completer, int64_t start, int frames) {
  PacketList completed = completer.Add(Frame(start, true));
  for (int i = 1; i < frames; ++i) EXPECT_THAT(completer.Add(Frame(start, false)), IsEmpty());
  return completed;
}

TEST(TimeStampCompleterTest, SharesTheTimeUpToTheNextBlockAmongTheFramesOfALace) {
  TimeStampCompleter completer;
  EXPECT_THAT(AddBlock(completer, 1'000'000, 4), IsEmpty());
  EXPECT_THAT(Spans(AddBlock(completer, 1'400'000, 1)),
              ElementsAre(Pair(1'000'000, 1'100'000), Pair(1'100'000, 1'200'000),
                          Pair(1'200'000, 1'300'000), Pair(1'300'000, 1'400'000)));
  // A single frame lasts until the next.
  EXPECT_THAT(Spans(AddBlock(completer, 1'500'000, 1)), ElementsAre(Pair(1'400'000, 1'500'000)));
}

TEST(TimeStampCompleterTest, GivesFramesOneUnitEachWhenTheNextBlockIsNotLater) {
  TimeStampCompleter completer;
  AddBlock(completer, 2'000'000, 3);
  EXPECT_THAT(Spans(AddBlock(completer, 1'000'000, 1)),
              ElementsAre(Pair(2'000'000, 2'000'001), Pair(2'000'001, 2'000'002),
                          Pair(2'000'002, 2'000'003)));
}

TEST(TimeStampCompleterTest, EndsTheLastBlockAtTheEndOfTheSegment) {
  TimeStampCompleter completer;
  AddBlock(completer, 99'000'000, 4);
  EXPECT_THAT(Spans(completer.Finish(100'000'000)),
              ElementsAre(Pair(99'000'000, 99'250'000), Pair(99'250'000, 99'500'000),
                          Pair(99'500'000, 99'750'000), Pair(99'750'000, 100'000'000)));
  EXPECT_THAT(completer.Finish(100'000'000), IsEmpty());

  // A last block beyond the end given, as after a seek past the duration.
  AddBlock(completer, 5'000'000, 2);
  EXPECT_THAT(Spans(completer.Finish(1'000'000)),
              ElementsAre(Pair(5'000'000, 5'000'001), Pair(5'000'001, 5'000'002)));
}

TEST(TimeStampCompleterTest, DropsFramesThatNoStampedFramePrecedes) {
  TimeStampCompleter completer;
  EXPECT_THAT(completer.Add(Frame(0, false)), IsEmpty());
  EXPECT_THAT(completer.Add(Frame(300, true)), IsEmpty());
  EXPECT_THAT(Spans(completer.Finish(400)), ElementsAre(Pair(300, 400)));

  // Nor do frames survive a flush.
  AddBlock(completer, 1'000, 3);
  completer.Clear();
  EXPECT_THAT(completer.Add(Frame(2'000, false)), IsEmpty());
  EXPECT_THAT(Spans(AddBlock(completer, 3'000, 1)), IsEmpty());
  EXPECT_THAT(Spans(completer.Finish(3'500)), ElementsAre(Pair(3'000, 3'500)));
}

}  // namespace
}  // namespace tarvo::test
