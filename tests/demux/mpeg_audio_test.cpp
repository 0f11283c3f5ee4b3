#include <gmock/gmock.h>

#include "base/byte_reader.h"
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

TEST_F(MpegContainerTest, SeeksFarEnoughBackForTheDecoderToHaveWhatTheTargetNeeds) {
  Open(20);
  ASSERT_TRUE(opened_);
  // Into the tenth frame (number 9): the frame before it for the decoder's overlap, and before
  // that frames that hold a bit reservoir of 511 bytes, and one more for their side information.
  ASSERT_TRUE(container_->Seek(9 * kFrameDuration + 1));
  const PacketList packets = ReadAll();
  ASSERT_EQ(packets.size(), 15u);
  // Each goes out with its own time.
  for (int frame = 5; frame < 20; ++frame) {
    const MediaPacket& packet = *packets[static_cast<size_t>(frame - 5)];
    EXPECT_EQ(packet.data[packet.data.size() - 1], std::byte(frame)) << frame;
    EXPECT_EQ(packet.start, frame * kFrameDuration) << frame;
  }
  // The first frame has nothing before it.
  ASSERT_TRUE(container_->Seek(kFrameDuration / 2));
  ASSERT_EQ(ReadAll().size(), 20u);
}

TEST_F(MpegContainerTest, StrictDetectionWantsAFrameRightAfterTheTags) {
  Open(20, /*strict=*/false, /*junk_in_front=*/10);
  EXPECT_TRUE(opened_);
  Open(20, /*strict=*/true, /*junk_in_front=*/10);
  EXPECT_FALSE(opened_);
  // Fewer frames than it takes to tell, up to the end of the data: right where the data begins.
  Open(3);
  EXPECT_TRUE(opened_);
  EXPECT_EQ(container_->duration(), 3 * 1152 * 10'000'000LL / 44100);
  EXPECT_EQ(ReadAll().size(), 3u);
  Open(1, /*strict=*/false, /*junk_in_front=*/10);
  EXPECT_FALSE(opened_);
}

struct OpenedFile {
  std::vector<std::byte> bytes;
  std::unique_ptr<MediaContainer> container;
  bool opened = false;
};

// Opens `front` followed by `frames` frames of MPEG-1 layer III, with strict detection.
std::unique_ptr<OpenedFile> OpenFile(ByteWriter front, int frames = 20) {
  for (int i = 0; i < frames; ++i) AppendFrame(front, static_cast<uint8_t>(i));
  auto file = std::make_unique<OpenedFile>(OpenedFile{.bytes = front.Take()});
  file->container = CreateMPEG123Container({}, CreateMemoryStream(file->bytes));
  file->opened = file->container->Open();
  return file;
}

TEST(MpegJunkTest, PassesOverTagsPaddingAndAServersResultLineInAnyOrder) {
  struct Case {
    const char* name;
    ByteWriter front;
    int64_t data_offset;  // -1: not opened.
  };
  Case cases[] = {
      {"tag, zeros, QMCI",
       ByteWriter()
           .Text("ID3")
           .U8(3)
           .U8(0)
           .U8(0)
           .Zeros(3)
           .U8(20)
           .Zeros(20)
           .Zeros(3)
           .Text("QMCI")
           .U8(2)
           .Text("qq"),
       30 + 3 + 7},
      {"result line", ByteWriter().Text("<RESULT>0</RESULT>\r\n"), 20},
      {"another result", ByteWriter().Text("<RESULT>1</RESULT>\r\n"), -1},
      {"zeros, tag", ByteWriter().Zeros(6).Text("ID3").U8(3).Zeros(5).U8(1).Zeros(1), 6 + 11},
  };
  for (Case& c : cases) {
    const auto file = OpenFile(std::move(c.front));
    ASSERT_EQ(file->opened, c.data_offset >= 0) << c.name;
    if (file->opened) {
      EXPECT_EQ(file->container->GetDataOffset(), c.data_offset) << c.name;
    }
  }
}

TEST(MpegContainerFormatTest, LeavesOutTheEncodersSummaryFrame) {
  // The summary follows the side information, whose size depends on the version and channels.
  struct Case {
    uint8_t b1, b2, b3;
    int frame_length;
    size_t tag_offset;
    const char* tag;
    int gapless_samples;
  };
  // The decoder cuts off the delay that the summary gives (0 here) and its own, of 529 samples,
  // from the first frame, which is stamped so much earlier.
  const Case cases[] = {
      {0xFB, 0x90, 0x00, 417, 36, "Xing", 529},  // MPEG-1 layer III, stereo.
      {0xFB, 0x90, 0xC0, 417, 21, "Info", 529},  // The same in mono.
      {0xF3, 0x80, 0x00, 208, 21, "Xing", 529},  // MPEG-2 layer III, stereo.
      {0xF3, 0x80, 0xC0, 208, 13, "Xing", 529},  // The same in mono.
      {0xF3, 0x80, 0xC0, 208, 36, "VBRI", 0},
  };
  for (const Case& c : cases) {
    ByteWriter out;
    for (int i = 0; i < 20; ++i) {
      const size_t tag_size = i == 0 ? 4 : 0;
      out.U8(0xFF).U8(c.b1).U8(c.b2).U8(c.b3).Zeros(c.tag_offset - 4);
      out.Text(std::string_view(c.tag, tag_size)).U8(static_cast<uint8_t>(i));
      out.Zeros(c.frame_length - c.tag_offset - tag_size - 1);
    }
    const std::vector<std::byte> bytes = out.Take();
    const auto container = CreateMPEG123Container({}, CreateMemoryStream(bytes));
    ASSERT_TRUE(container->Open()) << c.tag_offset;
    EXPECT_EQ(container->GetDataOffset(), c.frame_length) << c.tag_offset;
    const std::optional<FrameHeader> header = ParseFrameHeader(Header(c.b1, c.b2, c.b3));
    EXPECT_EQ(container->duration(),
              19LL * header->samples_per_frame() * 10'000'000 / header->sample_rate)
        << c.tag_offset;
    // The summary goes to the decoder in front of the first frame.
    ASSERT_TRUE(container->Seek(0));
    PacketList packets;
    ASSERT_TRUE(container->TakePackets(packets));
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(packets[0]->data.size(), 2u * c.frame_length);
    EXPECT_EQ(packets[0]->data.at(c.tag_offset), static_cast<std::byte>(c.tag[0])) << c.tag_offset;
    EXPECT_EQ(packets[0]->data.at(c.frame_length + c.tag_offset), std::byte{1}) << c.tag_offset;
    EXPECT_EQ(packets[0]->start, -MulDiv64(c.gapless_samples, kUnitsPerSecond, header->sample_rate))
        << c.tag_offset;
  }
  // A summary tag elsewhere is sound like any other.
  ByteWriter out;
  out.U8(0xFF).U8(0xFB).U8(0x90).U8(0x00).Zeros(17).Text("Xing").Zeros(kFrameLength - 25);
  const auto file = OpenFile(std::move(out));
  ASSERT_TRUE(file->opened);
  EXPECT_EQ(file->container->GetDataOffset(), 0);
}

TEST(MpegContainerFormatTest, DescribesLayersOneAndTwoWithTheMpeg1WaveFormatTail) {
  // MPEG-1 layer II, 192 kbit/s, 44.1 kHz, joint stereo with mode extension 2, no CRC, original.
  ByteWriter out;
  for (int i = 0; i < 8; ++i) out.U8(0xFF).U8(0xFD).U8(0xA0).U8(0x64).Zeros(626 - 4);
  const std::vector<std::byte> bytes = out.Take();
  const auto container = CreateMPEG123Container({}, CreateMemoryStream(bytes));
  ASSERT_TRUE(container->Open());
  TrackList tracks;
  ASSERT_TRUE(container->GetTracks(tracks));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]->codec_id, "A_MPEG/L2");
  const MediaType& type = tracks[0]->media_types.at(0);
  EXPECT_EQ(type.subtype, SubtypeFromTag(0x50));
  const WAVEFORMATEX* format = type.wave_format();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->wFormatTag, 0x50);
  EXPECT_EQ(format->nChannels, 2);
  EXPECT_EQ(format->nAvgBytesPerSec, 24'000u);
  EXPECT_EQ(format->nBlockAlign, 626);
  EXPECT_EQ(format->wBitsPerSample, 16);
  ASSERT_EQ(format->cbSize, 22);
  ByteReader tail(type.wave_extra());
  EXPECT_EQ(tail.U16LE(), 2);         // Layer II.
  EXPECT_EQ(tail.U32LE(), 192'000u);  // Bits per second.
  EXPECT_EQ(tail.U16LE(), 2);         // Joint stereo.
  EXPECT_EQ(tail.U16LE(), 4);         // Mode extension 2.
  EXPECT_EQ(tail.U16LE(), 1);         // No emphasis.
  EXPECT_EQ(tail.U16LE(), 0x4 | 0x8 | 0x10);
  EXPECT_EQ(tail.U64LE(), 0u);
  EXPECT_TRUE(tail.ok());
}

}  // namespace
}  // namespace tarvo::test
