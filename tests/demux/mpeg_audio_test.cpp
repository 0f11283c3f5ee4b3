#include <gmock/gmock.h>

#include "base/byte_writer.h"
#include "demux/mpeg_audio/frame_header.h"
#include "demux/mpeg_audio/mpeg123_container.h"
#include "sources/memory_stream.h"

namespace tarvo::test {
namespace {

FrameHeaderBytes Header(uint8_t b1, uint8_t b2, uint8_t b3 = 0) {
  return {std::byte{0xFF}, std::byte{b1}, std::byte{b2}, std::byte{b3}};
}

TEST(FrameHeaderTest, FrameLengthsAndDurations) {
  struct Case {
    FrameHeaderBytes header;
    int length;
    int32_t duration;
  };
  const Case cases[] = {
      {Header(0xFB, 0x90), 417, 261'224},  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz.
      {Header(0xFB, 0x92), 418, 261'224},  // The same, padded.
      {Header(0xFF, 0xCA), 580, 120'000},  // Layer I, 384 kbit/s, 32 kHz, padded.
      {Header(0xFF, 0xC2), 420, 87'074},   // Layer I at 44.1 kHz: whole slots of 4 bytes.
      {Header(0xFF, 0xC0), 416, 87'074},   // The same without padding.
      {Header(0xFD, 0xA0), 626, 261'224},  // Layer II, 192 kbit/s, 44.1 kHz.
      {Header(0xF3, 0x80), 208, 261'224},  // MPEG-2 layer III, 64 kbit/s, 22.05 kHz.
      {Header(0xE3, 0x18), 72, 720'000},   // MPEG-2.5 layer III, 8 kbit/s, 8 kHz.
  };
  for (const Case& c : cases) {
    const std::optional<FrameHeader> header = ParseFrameHeader(c.header);
    ASSERT_TRUE(header);
    EXPECT_EQ(GetFrameLength(*header), c.length) << header->layer << " " << header->bitrate;
    EXPECT_EQ(header->duration(), c.duration) << header->layer << " " << header->bitrate;
  }
  // Free format, a reserved version, layer or rate, and a bad rate index.
  for (const FrameHeaderBytes& bad : {Header(0xFB, 0x00), Header(0xEB, 0x90), Header(0xF9, 0x90),
                                      Header(0xFB, 0x9C), Header(0xFB, 0xF0)}) {
    EXPECT_FALSE(ParseFrameHeader(bad));
  }
}

constexpr int kFrameLength = 417;  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz.
constexpr int64_t kFrameDuration = 261'224;

void AppendFrame(ByteWriter& out, uint8_t fill) {
  out.U8(0xFF).U8(0xFB).U8(0x90).U8(0x00);
  for (int i = 4; i < kFrameLength; ++i) out.U8(fill);
}

class MpegContainerTest : public testing::Test {
 protected:
  // An ID3v2 tag, `frames` frames each filled with its number, 100 bytes of junk after the
  // tenth, and an APE tag.
  void Open(int frames, bool strict = true, int junk_in_front = 0) {
    ByteWriter out;
    out.Text("ID3").U8(4).U8(0).U8(0).U8(0).U8(0).U8(2).U8(44).Zeros(300);  // 300 bytes.
    out.Text(std::string(junk_in_front, 'j'));
    for (int i = 0; i < frames; ++i) {
      AppendFrame(out, static_cast<uint8_t>(i));
      if (i == 9) out.Text(std::string(100, 'j'));
    }
    out.Text("APETAGEX").Zeros(24);
    bytes_ = out.Take();
    container_ = CreateMPEG123Container({}, CreateMemoryStream(bytes_));
    container_->set_strict_detection(strict);
    opened_ = container_->Open();
  }

  PacketList ReadAll() {
    PacketList all;
    for (int i = 0; i < 10'000; ++i) {
      PacketList packets;
      if (!container_->TakePackets(packets) || packets.empty()) break;
      all.insert(all.end(), packets.begin(), packets.end());
    }
    return all;
  }

  std::vector<std::byte> bytes_;
  std::unique_ptr<MediaContainer> container_;
  bool opened_ = false;
};

TEST_F(MpegContainerTest, DeliversJunkInFrontOfTheNextFrameAndEndsAtTheApeTag) {
  Open(20);
  ASSERT_TRUE(opened_);
  EXPECT_EQ(container_->duration(), 20 * 1152 * 10'000'000LL / 44100);
  EXPECT_EQ(container_->GetDataOffset(), 310);
  ASSERT_TRUE(container_->Seek(0));
  const PacketList packets = ReadAll();
  ASSERT_EQ(packets.size(), 20u);
  EXPECT_EQ(packets[9]->data.size(), 417u);
  EXPECT_EQ(packets[10]->data.size(), 517u);
  EXPECT_EQ(packets[10]->data[0], std::byte{'j'});
  EXPECT_EQ(packets[10]->data[100], std::byte{0xFF});
  EXPECT_EQ(packets[10]->data[104], std::byte{10});
  EXPECT_EQ(packets[19]->data[4], std::byte{19});
  EXPECT_EQ(packets[19]->start, 19 * kFrameDuration);

  TrackList tracks;
  ASSERT_TRUE(container_->GetTracks(tracks));
  const MediaType& type = tracks[0]->media_types.at(0);
  EXPECT_EQ(type.subtype, SubtypeFromTag(0x55));
  EXPECT_EQ(type.wave_format()->nSamplesPerSec, 44100u);
}

TEST_F(MpegContainerTest, SeeksToTheFrameBeforeTheTarget) {
  Open(20);
  ASSERT_TRUE(opened_);
  // Exactly the start of the tenth frame (number 9): the ninth comes first, stamped as asked.
  ASSERT_TRUE(container_->Seek(9 * kFrameDuration));
  PacketList packets;
  ASSERT_TRUE(container_->TakePackets(packets));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0]->data[4], std::byte{8});
  EXPECT_EQ(packets[0]->start, 9 * kFrameDuration);
}

TEST_F(MpegContainerTest, StrictDetectionWantsAFrameRightAfterTheTags) {
  Open(20, /*strict=*/false, /*junk_in_front=*/10);
  EXPECT_TRUE(opened_);
  Open(20, /*strict=*/true, /*junk_in_front=*/10);
  EXPECT_FALSE(opened_);
  Open(3);  // Too few frames to tell.
  EXPECT_FALSE(opened_);
}

}  // namespace
}  // namespace tarvo::test
