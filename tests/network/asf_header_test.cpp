#include "network/asf/asf_header.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

#include "base/byte_writer.h"
#include "network/asf_fixtures.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using net::asf_header;
using net::asf_parse_header;
using testing::ElementsAre;

TEST(AsfHeaderTest, ReadsTheFileThatFfmpegWrote) {
  const auto file = Fixture("av.asf", std::string(kAsfAudioVideoCommand) + " $OUT");
  const std::vector<std::byte> bytes = ReadBytes(file);
  asf_header header;
  ASSERT_EQ(asf_parse_header(header, 0, bytes), 1);
  EXPECT_EQ(header.file_properties.max_packet_size, 2000u);
  EXPECT_EQ(header.file_properties.file_size, bytes.size());
  // ffmpeg numbers its streams from 1 in output order, and writes no bit rate list, so the first
  // stream of each kind is chosen.
  EXPECT_THAT(header.video_streams, ElementsAre(1));
  EXPECT_THAT(header.audio_streams, ElementsAre(2));
  EXPECT_EQ(header.chosen_video, 1);
  EXPECT_EQ(header.chosen_audio, 2);
}

TEST(AsfHeaderTest, ChoosesStreamsUnderTheBandwidth) {
  struct Case {
    const char* what;
    std::vector<AsfStream> streams;
    std::uint32_t bandwidth;
    int audio, video;
  };
  const Case cases[] = {
      {"best audio under the limit",
       {{kAudio, 1, 32000}, {kAudio, 2, 64000}, {kAudio, 3, 128000}},
       100000,
       2,
       0},
      {"best audio without a limit",
       {{kAudio, 1, 32000}, {kAudio, 2, 64000}, {kAudio, 3, 128000}},
       0,
       3,
       0},
      {"video beside the smallest audio",
       {{kVideo, 1, 300000}, {kVideo, 2, 700000}, {kAudio, 3, 64000}},
       500000,
       3,
       1},
      {"video alone when nothing fits beside audio",
       {{kVideo, 1, 450000}, {kAudio, 2, 64000}},
       500000,
       0,
       1},
      {"first of two equal streams", {{kAudio, 5, 64000}, {kAudio, 6, 64000}}, 0, 5, 0},
      {"streams without a bit rate",
       {{kAudio, 4, -1}, {kVideo, 7, -1}, {kAudio, 8, -1}},
       1000,
       4,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asf_header header;
    ASSERT_EQ(asf_parse_header(header, c.bandwidth, MakeAsfHeader(c.streams)), 1);
    EXPECT_EQ(header.chosen_audio, c.audio);
    EXPECT_EQ(header.chosen_video, c.video);
  }
}

TEST(AsfHeaderTest, RefusesHeadersWithoutAUsableStream) {
  EXPECT_EQ(ParseResult(MakeAsfHeader({{kCommand, 1, 1000}})), -1);
  // Truncated just inside the Stream Properties Object, and inside the bit rate list.
  std::vector<std::byte> header = MakeAsfHeader({{kAudio, 1, 64000}});
  const std::int64_t stream = net::asf_find_object(30, header, net::kAsfStreamPropertiesObject);
  ASSERT_GT(stream, 0);
  EXPECT_EQ(ParseResult(std::span(header).first(stream + 50)), -1);
  const std::int64_t rates =
      net::asf_find_object(30, header, net::kAsfStreamBitratePropertiesObject);
  ASSERT_GT(rates, 0);
  EXPECT_EQ(ParseResult(std::span(header).first(rates + 4)), -1);
  // No File Properties Object at all.
  std::vector<std::byte> no_properties = header;
  const std::int64_t properties =
      net::asf_find_object(0, no_properties, net::kAsfFilePropertiesObject);
  no_properties[properties - 24] = std::byte{0};
  EXPECT_EQ(ParseResult(no_properties), -1);
  EXPECT_EQ(ParseResult(std::span(header).first(10)), -1);
}

TEST(AsfHeaderTest, ReadsTheSendTimeOfEveryPacketHeaderLayout) {
  // Error correction present (2 bytes), then each length field in one of its sizes.
  struct Case {
    std::vector<std::uint8_t> head;
    std::uint32_t send_time;
  };
  const Case cases[] = {
      {{0x82, 0, 0, 0x00, 0x5D, 0x10, 0x27, 0, 0, 0, 0}, 10000},
      // Packet length in 2 bytes, padding in 1, sequence in 4; no error correction data.
      {{0x4F, 0x5D, 0xD0, 0x07, 1, 0, 0, 0, 9, 0x40, 0x42, 0x0F, 0, 0x64, 0}, 1000000},
      {{0x01, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    const auto packet = std::as_bytes(std::span(c.head));
    EXPECT_EQ(net::asf_packet_send_time(packet), c.send_time);
    EXPECT_EQ(net::asf_packet_send_time(packet.first(packet.size() - 3)), std::nullopt);
  }
}

TEST(AsfHeaderTest, FindsTheLastCompletePacketOfAPartialDownload) {
  const auto file = Fixture("av.asf", std::string(kAsfAudioVideoCommand) + " $OUT");
  std::vector<std::byte> bytes = ReadBytes(file);
  asf_header header;
  ASSERT_EQ(asf_parse_header(header, 0, bytes), 1);
  const std::size_t packet = header.file_properties.max_packet_size;
  const std::int64_t data = net::asf_find_object(0, bytes, net::kAsfDataObject);
  ASSERT_GT(data, 0);
  const std::size_t first_packet = static_cast<std::size_t>(data) - 24 + 50;

  // Cut in the middle of the seventh packet: the sixth is the last complete one.
  ASSERT_GT(bytes.size(), first_packet + 7 * packet);
  bytes.resize(first_packet + 6 * packet + packet / 2);
  const auto partial = WriteBytes(TempDir() / "partial.asf", bytes);
  const auto point = net::asf_scan_local_file(partial);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->offset, first_packet + 5 * packet);
  EXPECT_GT(point->send_time, 0u);
  EXPECT_EQ(point->send_time,
            net::asf_packet_send_time(std::span(bytes).subspan(point->offset, packet)));

  // A file too short to hold the header and a packet cannot be resumed.
  bytes.resize(first_packet + packet);
  EXPECT_FALSE(net::asf_scan_local_file(WriteBytes(TempDir() / "short.asf", bytes)));
  EXPECT_FALSE(net::asf_scan_local_file(TempDir() / "missing.asf"));
}

}  // namespace
}  // namespace tarvo::test
