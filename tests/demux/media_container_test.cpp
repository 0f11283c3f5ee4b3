#include <gmock/gmock.h>

#include "core/media_time.h"
#include "demux/container/media_container.h"

namespace tarvo::test {
namespace {

constexpr int64_t kSecond = kUnitsPerSecond;

// A packet a second, from 0 to 19 s; a seek goes on from the packet at or after its time.
class CountingContainer final : public MediaContainer {
 public:
  explicit CountingContainer(ReadAheadDurationSource source)
      : MediaContainer(std::move(source), nullptr) {}

  bool Open() override { return true; }
  bool GetTracks(TrackList&) override { return false; }
  bool Seek(int64_t time) override {
    ResetQueue();
    next_ = (time + kSecond - 1) / kSecond;
    return ReadAhead(time);
  }

  int reads = 0;

 private:
  bool ReadFrame(PacketList& packets) override {
    ++reads;
    if (next_ < 20) {
      packets.push_back(std::make_shared<MediaPacket>(
          MediaPacket{.start = next_ * kSecond, .stop = (next_ + 1) * kSecond}));
      ++next_;
    }
    return true;
  }

  int64_t next_ = 0;
};

std::vector<int64_t> QueuedStarts(MediaContainer& container) {
  PacketList packets;
  EXPECT_TRUE(container.TakePackets(packets));
  std::vector<int64_t> starts;
  for (const MediaPacketPtr& packet : packets) starts.push_back(packet->start / kSecond);
  return starts;
}

TEST(MediaContainerTest, ReadsAheadByTheSourcesDurationOnceAndThenByThePreroll) {
  int asked = 0;
  CountingContainer container([&] {
    ++asked;
    return 2 * kSecond + kSecond / 2;
  });
  container.set_preroll(kSecond);

  // Until a packet starts more than the limit after the time.
  ASSERT_TRUE(container.Seek(0));
  EXPECT_THAT(QueuedStarts(container), testing::ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(container.queued_span(), 3 * kSecond);
  EXPECT_EQ(asked, 5);  // Before each of the four reads, and once more to stop.

  ASSERT_TRUE(container.Seek(5 * kSecond));
  EXPECT_THAT(QueuedStarts(container), testing::ElementsAre(5, 6, 7));
  EXPECT_EQ(asked, 5);

  // A preroll of 0 still reads past the time itself.
  container.set_preroll(0);
  ASSERT_TRUE(container.Seek(10 * kSecond));
  EXPECT_THAT(QueuedStarts(container), testing::ElementsAre(10, 11));

  // The queue is handed over whole; once it is empty, frames come one at a time.
  const int reads = container.reads;
  EXPECT_THAT(QueuedStarts(container), testing::ElementsAre(12));
  EXPECT_EQ(container.reads, reads + 1);

  // The end of the data ends a read-ahead as well.
  ASSERT_TRUE(container.Seek(19 * kSecond));
  EXPECT_THAT(QueuedStarts(container), testing::ElementsAre(19));
}

}  // namespace
}  // namespace tarvo::test
