#include "network/mms/mmst_session.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "network/asf_fixtures.h"
#include "network/scripted_wire.h"

namespace tarvo::test {
namespace {

using net::MmstSession;
using testing::ElementsAre;

using Bytes = std::vector<std::byte>;

// A command as a server frames it (its ids carry 0x0004 in the high half).
Bytes ServerCommand(std::uint16_t id, std::size_t payload = 0) {
  const std::uint32_t units = static_cast<std::uint32_t>((payload + 7) / 8);
  ByteWriter out;
  out.U32LE(1).U32LE(0xB00BFACE).U32LE(8 * units + 32).Text("MMS ").U32LE(units + 4).U32LE(0);
  out.U64LE(0).U32LE(units + 2).U32LE(0x00040000 | id).U32LE(0).U32LE(0).Zeros(8 * units);
  return out.Take();
}

Bytes MediaPacket(std::uint8_t type, std::span<const std::byte> payload) {
  ByteWriter out;
  out.U32LE(0).U8(type).U8(0).U16LE(static_cast<std::uint16_t>(payload.size() + 8)).Bytes(payload);
  return out.Take();
}

struct SentCommand {
  std::uint32_t sequence;
  std::uint32_t id;
  std::uint32_t first_prefix, second_prefix;
  Bytes payload;
};

SentCommand Parse(const Bytes& packet) {
  ByteReader in{std::span<const std::byte>(packet)};
  in.Skip(20);
  SentCommand command;
  command.sequence = in.U32LE();
  in.Skip(12);
  command.id = in.U32LE();
  command.first_prefix = in.U32LE();
  command.second_prefix = in.U32LE();
  const auto rest = in.Rest();
  command.payload.assign(rest.begin(), rest.end());
  return command;
}

TEST(MmstSessionTest, FramesACommandInUnitsOfEightBytes) {
  const Bytes payload(10, std::byte{0x55});
  const Bytes packet = net::mmst_build_command(7, 1, 0x11, 0x22, payload);
  ASSERT_EQ(packet.size(), 64u);
  ByteReader in{std::span<const std::byte>(packet)};
  EXPECT_EQ(in.U32LE(), 1u);
  EXPECT_EQ(in.U32LE(), 0xB00BFACEu);
  EXPECT_EQ(in.U32LE(), 48u);
  EXPECT_EQ(in.Text(4), "MMS ");
  EXPECT_EQ(in.U32LE(), 6u);
  EXPECT_EQ(in.U32LE(), 7u);
  EXPECT_EQ(in.U64LE(), 0u);
  EXPECT_EQ(in.U32LE(), 4u);
  EXPECT_EQ(in.U32LE(), 0x00030001u);
  EXPECT_EQ(in.U32LE(), 0x11u);
  EXPECT_EQ(in.U32LE(), 0x22u);
  EXPECT_EQ(packet[48 + 9], std::byte{0x55});
  EXPECT_EQ(packet[48 + 10], std::byte{0});  // Padding.
}

// A server that answers every command, pings once between the two header packets, and then sends
// one short data packet and the end of the stream.
class MmstScriptTest : public testing::Test {
 protected:
  MmstScriptTest()
      : header_(MakeAsfHeader({{kAudio, 1, 32000}, {kAudio, 2, 64000}, {kVideo, 3, 200000}})) {}

  void ScriptUpToThePlay() {
    for (const std::uint16_t reply : {1, 2, 6}) wire_.Add(ServerCommand(reply, 16));
    wire_.Add(ServerCommand(17, 8));
    const std::span<const std::byte> header(header_);
    wire_.Add(MediaPacket(2, header.first(100)));
    wire_.Add(ServerCommand(27));
    wire_.Add(MediaPacket(2, header.subspan(100)));
    wire_.Add(ServerCommand(33, 8));
  }

  Bytes header_;
  ScriptedWire wire_;
  net::net_control control_;
};

TEST_F(MmstScriptTest, StartsPlaysAndEnds) {
  ScriptUpToThePlay();
  wire_.Add(MediaPacket(4, Bytes(1000, std::byte{0xAB})));
  wire_.Add(ServerCommand(27));
  wire_.Add(MediaPacket(4, Bytes(1600, std::byte{0xCD})));
  wire_.Add(ServerCommand(30));

  MmstSession session(wire_, control_, 0);
  ASSERT_EQ(session.start("example.org", "dir/My File.asf"), 1);
  EXPECT_EQ(control_.status, net::kStatusStreaming);
  EXPECT_EQ(control_.packet_size, 1600);
  EXPECT_EQ(control_.content_length, 123456);

  std::vector<std::uint32_t> ids, sequences;
  for (const Bytes& packet : wire_.sent()) {
    const SentCommand command = Parse(packet);
    ids.push_back(command.id & 0xFFFF);
    sequences.push_back(command.sequence);
  }
  EXPECT_THAT(ids, ElementsAre(1, 2, 5, 21, 27, 51, 7));
  EXPECT_THAT(sequences, ElementsAre(0, 1, 2, 3, 4, 5, 6));

  const SentCommand identity = Parse(wire_.sent()[0]);
  EXPECT_EQ(identity.id, 0x00030001u);
  EXPECT_EQ(identity.second_prefix, 0x0004000Bu);
  const std::string text =
      "\x1C\x03NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: example.org";
  ASSERT_GE(identity.payload.size(), 2 * text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i)
    ASSERT_EQ(identity.payload[2 * i], static_cast<std::byte>(text[i])) << i;
  EXPECT_EQ(Parse(wire_.sent()[1]).payload.size(), 64u);  // 58, padded.
  const SentCommand open = Parse(wire_.sent()[2]);
  EXPECT_EQ(open.payload[8], std::byte{'d'});
  EXPECT_EQ(open.payload[8 + 2 * 6], std::byte{' '});

  // Audio 1 and 2 with 2 chosen beside the video, then video 3: ffff:1:2 ffff:2:0 ffff:3:0.
  const SentCommand selection = Parse(wire_.sent()[5]);
  EXPECT_EQ(selection.first_prefix, 3u);
  EXPECT_EQ(selection.second_prefix, 0x0001FFFFu);
  EXPECT_THAT(Bytes(selection.payload.begin(), selection.payload.begin() + 14),
              ElementsAre(std::byte{2}, std::byte{0}, std::byte{0xFF}, std::byte{0xFF},
                          std::byte{2}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0xFF},
                          std::byte{0xFF}, std::byte{3}, std::byte{0}, std::byte{0}, std::byte{0}));
  const SentCommand play = Parse(wire_.sent()[6]);
  EXPECT_EQ(play.first_prefix, 1u);
  EXPECT_EQ(play.payload[8], std::byte{0xFF});
  EXPECT_EQ(play.payload[20], std::byte{4});

  // The header comes as one block before the data.
  Bytes got(header_.size());
  ASSERT_EQ(session.read(got), static_cast<int>(header_.size()));
  EXPECT_EQ(got, header_);

  // 1000 payload bytes come out as a packet of 1600, read here in pieces of 100 and 1500.
  Bytes piece(100);
  ASSERT_EQ(session.read(piece), 100);
  EXPECT_EQ(piece, Bytes(100, std::byte{0xAB}));
  Bytes rest(1500);
  ASSERT_EQ(session.read(rest), 1500);
  EXPECT_EQ(rest[899], std::byte{0xAB});
  EXPECT_EQ(rest[900], std::byte{0});
  EXPECT_EQ(rest[1499], std::byte{0});

  // The ping between the data packets is answered; command 30 ends the stream.
  Bytes packet(4000);
  ASSERT_EQ(session.read(packet), 1600);
  EXPECT_EQ(packet[1599], std::byte{0xCD});
  EXPECT_EQ(Parse(wire_.sent().back()).id & 0xFFFF, 27u);
  EXPECT_EQ(session.read(packet), 0);
  EXPECT_EQ(control_.status, net::kStatusEnd);
  EXPECT_EQ(session.read(packet), 0);
}

TEST_F(MmstScriptTest, ReadsFailOnWhatNoServerMaySend) {
  struct Case {
    const char* what;
    Bytes next;
  };
  Bytes huge = ServerCommand(27);
  huge[8] = std::byte{0xFF};
  huge[9] = std::byte{0xFF};
  huge[10] = std::byte{0xFF};
  Bytes short_command = ServerCommand(27);
  short_command[8] = std::byte{4};
  const Case cases[] = {
      {"a data packet larger than the packet size", MediaPacket(4, Bytes(1601, std::byte{1}))},
      {"a header packet while playing", MediaPacket(2, Bytes(10, std::byte{1}))},
      {"a command longer than the limit", huge},
      {"a command too short to hold its id", short_command},
      {"a data packet shorter than its head",
       [] {
         Bytes packet = MediaPacket(4, {});
         packet[6] = std::byte{3};
         return packet;
       }()},
      {"a cut connection", Bytes(5, std::byte{0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire_ = ScriptedWire();
    control_ = net::net_control();
    ScriptUpToThePlay();
    wire_.Add(c.next);
    MmstSession session(wire_, control_, 0);
    ASSERT_EQ(session.start("h", "f"), 1);
    Bytes skip(header_.size());
    ASSERT_EQ(session.read(skip), static_cast<int>(header_.size()));
    Bytes packet(4000);
    EXPECT_EQ(session.read(packet), -1);
  }
}

TEST_F(MmstScriptTest, StartFailsWithoutAnswerOrUsableHeader) {
  {
    MmstSession session(wire_, control_, 0);  // The server closes at once.
    EXPECT_EQ(session.start("h", "f"), 0);
    EXPECT_EQ(control_.status, net::kStatusError);
  }
  {
    wire_ = ScriptedWire();
    for (const std::uint16_t reply : {1, 2, 6, 17}) wire_.Add(ServerCommand(reply));
    for (int i = 0; i < 9; ++i) wire_.Add(MediaPacket(2, Bytes(1000, std::byte{0})));
    MmstSession session(wire_, control_, 0);
    EXPECT_EQ(session.start("h", "f"), 0);  // No end after 8192 bytes.
    EXPECT_EQ(control_.status, net::kStatusError);
  }
  {
    wire_ = ScriptedWire();
    for (const std::uint16_t reply : {1, 2, 6, 17}) wire_.Add(ServerCommand(reply));
    wire_.Add(MediaPacket(2, MakeAsfHeader({{kCommand, 1, 1000}})));
    MmstSession session(wire_, control_, 0);
    EXPECT_EQ(session.start("h", "f"), 0);
    EXPECT_EQ(control_.status, net::kStatusError);
  }
}

}  // namespace
}  // namespace tarvo::test
