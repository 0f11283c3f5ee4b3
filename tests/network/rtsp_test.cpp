// RTSP: the message texts, and Windows Media streams through the stream cache from a server on
// loopback that streams a file made by ffmpeg.

#include <gmock/gmock.h>

#include <chrono>
#include <string>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "network/mms_test_server.h"
#include "network/rtsp/real_media.h"
#include "network/rtsp/rtsp_message.h"
#include "network/rtsp/rtsp_stream.h"
#include "network/scripted_wire.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(RtspMessageTest, PlayRangeAndSpeed) {
  const std::pair<const char*, const char*> ranges[] = {
      {"", "Range: npt=0.000-"},
      {"90-120", "Range: npt=90-120"},
      {"0:01:30-0:02:00", "Range: npt=0:01:30-0:02:00"},
      {"12.5-now", "Range: npt=12.5-now"},
      {"1h2m3s-now", "Range: npt=3723-now"},
      {"1d-2y", "Range: npt=86400-63072000"},
      {"1:0:0:5.25-", "Range: npt=86405.25-"},
      {"5m30-", "Range: npt=330-"},
      {"1h1h-", "Range: npt=0.000-"},
      {"soon-", "Range: npt=0.000-"},
      {"90", "Range: npt=0.000-"},
  };
  for (const auto& [range, field] : ranges) EXPECT_EQ(net::rtsp_range_field(range), field) << range;
  const std::pair<const char*, const char*> speeds[] = {
      {"", "Speed: 1.000"},   {"2.5", "Speed: 2.5"},  {"3", "Speed: 3"},
      {"4x", "Speed: 4.000"}, {".5", "Speed: 1.000"}, {"fast", "Speed: 1.000"},
  };
  for (const auto& [speed, field] : speeds) EXPECT_EQ(net::rtsp_speed_field(speed), field) << speed;
}

TEST(RtspMessageTest, ParsesResponsesAndServerRequests) {
  net::rtsp_message message;
  ASSERT_EQ(
      net::rtsp_parse_message(
          "RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\nServer: WMServer/9.1\r\n\r\n", message),
      1);
  EXPECT_EQ(message.code, 454);
  EXPECT_EQ(message.reason, "Session Not Found");
  EXPECT_EQ(message.field("server"), "WMServer/9.1");

  const std::pair<const char*, int> requests[] = {
      {"SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 9\r\n\r\n", net::kRtspSetParameter},
      {"options * RTSP/1.0\n\n", net::kRtspOptions},
      {"ANNOUNCE rtsp://h/a RTSP/1.0\r\n\r\n", net::kRtspAnnounce},
      {"Set_Parameter_Ex rtsp://h/a RTSP/1.0\r\n\r\n", net::kRtspSetParameter},
      {"GET_PARAMETER rtsp://h/a RTSP/1.0\r\n\r\n", -1},
      {"RTSP/1.0 OK\r\n\r\n", -1},
      {"RTSP/1.0 200 OK\r\n", -1},
      {"nospace\r\n\r\n", -1},
  };
  for (const auto& [text, code] : requests) {
    net::rtsp_message request;
    const int result = net::rtsp_parse_message(text, request);
    EXPECT_EQ(result < 0 ? -1 : request.code, code) << text;
  }
}

TEST(RtspMessageTest, RequestsCarryTheSessionAndCountTheirSequence) {
  ScriptedWire wire;
  net::rtsp_session session;
  session.send_request(wire, "DESCRIBE", "rtsp://h:554/a", {"Accept: application/sdp"});
  wire.Add(
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\nSession: 77;timeout=60\r\nContent-Length: 4\r\n\r\nv=0\nRTP");
  net::rtsp_message response;
  ASSERT_EQ(session.recv_with_body(wire, response), 200);
  EXPECT_EQ(response.body, "v=0\n");
  EXPECT_EQ(session.session_id, "77;timeout=60");
  session.send_request(wire, "PLAY", "rtsp://h:554/a", {});
  EXPECT_EQ(wire.SentText(),
            "DESCRIBE rtsp://h:554/a RTSP/1.0\r\nCseq: 1\r\nAccept: application/sdp\r\n\r\n"
            "PLAY rtsp://h:554/a RTSP/1.0\r\nCseq: 2\r\nSession: 77;timeout=60\r\n\r\n");
  // The bytes behind the body stay for the next read.
  EXPECT_EQ(wire.unread_count(), 3u);

  // A body larger than any description, and a head that never ends.
  ScriptedWire big;
  big.Add("RTSP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n");
  EXPECT_EQ(session.recv_with_body(big, response), -1);
  ScriptedWire endless;
  endless.Add("RTSP/1.0 200 OK\r\n" + std::string(100000, 'x'));
  EXPECT_EQ(session.recv_message(endless, response), -1);
}

TEST(RtspMessageTest, ReadsTheWindowsMediaDescription) {
  const net::wms_sdp sdp = net::wms_parse_sdp(
      "v=0\r\na=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,SGVsbG8sIEFTRg==\r\n"
      "m=audio 0 RTP/AVP 96\r\na=control:\"audio\"\r\na=stream:2\r\n"
      "m=video 0 RTP/AVP 96\r\na=stream:1\r\n");
  EXPECT_EQ(sdp.asf_header, "Hello, ASF");
  ASSERT_EQ(sdp.sections.size(), 2u);
  EXPECT_EQ(sdp.sections[0].stream, 2);
  EXPECT_EQ(sdp.sections[0].control, "audio");
  EXPECT_EQ(sdp.sections[1].stream, 1);
  EXPECT_EQ(sdp.sections[1].control, "");
  EXPECT_EQ(net::net_base64_decode("bad*"), std::nullopt);
}

TEST(RealRtspTest, HelixServersAndServersWithOnlyAChallengeSpeakTheRealDialect) {
  const auto file =
      Fixture("tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=4 -c:a ac3 -b:a 96k $OUT");
  for (const char* name : {"'Helix Mobile Server Version 14.2'", "none"}) {
    SCOPED_TRACE(name);
    const MmsServer server("rtsp", file, std::string("--server ") + name);
    const auto cache = Open(server.Url(L"rtsp", L"/tone.rm"));
    HRESULT last = S_OK;
    EXPECT_TRUE(ReadAll(*cache, last).starts_with(".RMF"));
    EXPECT_THAT(server.Output(), HasSubstr("  Subscribe: stream=0;rule=1\n"));
  }
}

TEST(RealMediaTest, AsmRulesApplyByBandwidth) {
  const std::string book = "#($Bandwidth < 20000),x=1;#($Bandwidth >= 20000),y=2;";
  EXPECT_THAT(net::asm_matching_rules(book, 20000), testing::ElementsAre(1));
  EXPECT_THAT(net::asm_matching_rules(book, 19999), testing::ElementsAre(0));
  EXPECT_THAT(net::asm_matching_rules("#($Bandwidth < 20000);#($Bandwidth > 20000);", 20000),
              testing::IsEmpty());
  const std::pair<const char*, bool> rules[] = {
      {"AverageBandwidth=1000;", true},
      {"#$OldPNMPlayer == 0;", true},
      {"#($Bandwidth >= 500) && ($OldPNMPlayer);", false},
      {"#($Bandwidth >= 500) || ($OldPNMPlayer);", true},
      {"#$Unknown;", false},
      {"#$Bandwidth & 1;", true},  // An error token ends the condition after its first value.
      {"#(;", false},
  };
  for (const auto& [rule, applies] : rules)
    EXPECT_EQ(net::asm_rule_matches(rule, 1000), applies) << rule;
  EXPECT_THAT(net::asm_matching_rules("no rules here", 1000), testing::IsEmpty());

  // A server's rule book may nest as deep as a description is long; past a sane depth the
  // condition is a syntax error instead of a stack overflow.
  const auto nested = [](std::size_t depth) {
    return "#" + std::string(depth, '(') + "$Bandwidth >= 500" + std::string(depth, ')') + ";";
  };
  EXPECT_TRUE(net::asm_rule_matches(nested(20), 1000));
  EXPECT_FALSE(net::asm_rule_matches(nested(500000), 1000));
}

TEST(RealMediaTest, BuildsTheHeaderAndSubscriptionFromTheDescription) {
  const std::string sdp =
      "v=0\r\na=StreamCount:integer;2\r\na=Flags:integer;3\r\na=Title:buffer;\"VGl0bGU=\"\r\n"
      "m=audio 0 RTP/AVP 101\r\na=control:streamid=0\r\na=MaxBitRate:integer;64000\r\n"
      "a=MaxPacketSize:integer;600\r\na=length:npt=30.5\r\na=StreamName:string;\"Audio\"\r\n"
      "a=mimetype:string;\"audio/x-pn-realaudio\"\r\na=OpaqueData:buffer;\"AQID\"\r\n"
      "a=ASMRuleBook:string;\"a=1;b=2;\"\r\n"
      "m=video 0 RTP/AVP 101\r\na=control:streamid=1\r\na=MaxBitRate:integer;200000\r\n"
      "a=MaxPacketSize:integer;1000\r\na=length:npt=10\r\na=ASMRuleBook:string;\"c;d;\"\r\n";
  const net::real_sdp parsed = net::real_parse_sdp(sdp);
  ASSERT_EQ(parsed.media.size(), 2u);
  EXPECT_EQ(parsed.title, "Title");
  EXPECT_EQ(parsed.media[0].duration, 30500u);
  EXPECT_EQ(parsed.media[0].opaque_data, "\x01\x02\x03");
  const net::real_header_result built = net::real_build_header(parsed, 10485800);
  EXPECT_EQ(built.subscribe,
            "Subscribe: stream=0;rule=0,stream=0;rule=1,stream=1;rule=0,stream=1;rule=1");
  const net::rm_header& header = built.header;
  EXPECT_EQ(header.max_bit_rate, 264000u);
  EXPECT_EQ(header.max_packet_size, 1000u);
  EXPECT_EQ(header.avg_packet_size, 800u);  // (1000 + 600) / 2
  EXPECT_EQ(header.duration, 30500u);
  // 30.5 s x 264000 / 8 bytes / 800 per packet.
  EXPECT_EQ(header.packets, 1258u);

  const std::string bytes = net::rm_write_header(header);
  const std::size_t cont = 18 + 5;
  const std::size_t mdpr = (46 + 5 + 20 + 3) + (46 + 0 + 0 + 0);
  ASSERT_EQ(bytes.size(), 18 + 50 + cont + mdpr + 18);
  ByteReader in(bytes);
  in.Seek(18 + 42);
  EXPECT_EQ(in.U32BE(), 18 + 50 + cont + mdpr);  // PROP's data offset
  EXPECT_EQ(bytes.substr(18 + 50 + cont + mdpr, 4), "DATA");
  EXPECT_EQ(bytes.substr(18 + 50 + cont, 4), "MDPR");

  // A length of 46 days, and an estimate beyond what DATA's 32-bit size can hold, which stops
  // where it still fits.
  const net::real_header_result huge = net::real_build_header(
      net::real_parse_sdp("a=StreamCount:integer;1\r\nm=audio 0 RTP/AVP 101\r\n"
                          "a=MaxBitRate:integer;4000000000\r\na=MaxPacketSize:integer;7\r\n"
                          "a=length:npt=3999999\r\n"),
      10485800);
  EXPECT_EQ(huge.header.duration, 3999999000u);
  EXPECT_EQ(huge.header.packets, UINT32_MAX / 7);
  EXPECT_EQ(huge.header.data_size, UINT32_MAX / 7 * 7);
}

TEST(RealMediaTest, TypeSpecificDataComesFromTheRulesHeaderOfAnMltiBlock) {
  ByteWriter mlti;
  mlti.Text("MLTI").U16BE(2).U16BE(1).U16BE(0).U16BE(2).U32BE(3).Text("one").U32BE(3).Text("two");
  const std::string opaque(reinterpret_cast<const char*>(mlti.bytes().data()), mlti.size());
  EXPECT_EQ(net::real_select_type_specific(opaque, 0), "two");
  EXPECT_EQ(net::real_select_type_specific(opaque, 1), "one");
  EXPECT_EQ(net::real_select_type_specific(opaque, 2), std::nullopt);
  EXPECT_EQ(net::real_select_type_specific(opaque.substr(0, 16), 0), std::nullopt);
  EXPECT_EQ(net::real_select_type_specific("plain", 5), "plain");
}

TEST(RealMediaTest, FindsTheLastPacketOfAPartlyDownloadedFile) {
  const auto file =
      Fixture("tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=4 -c:a ac3 -b:a 96k $OUT");
  std::string bytes = ReadText(file);
  const auto point = net::real_scan_local_file(file.string());
  ASSERT_TRUE(point);
  EXPECT_GT(point->time_stamp, 3500u);  // The last packets of 4 seconds.
  ByteReader in(std::string_view(bytes).substr(static_cast<std::size_t>(point->offset) + 6, 4));
  EXPECT_EQ(in.U32BE(), point->time_stamp);
  EXPECT_FALSE(net::real_scan_local_file((TempDir() / "missing.rm").string()));
}

TEST(RealMediaTest, AnswersTheChallengeWithItsFirst32CharactersWhenItHas40) {
  const std::string forty = "0123456789abcdef0123456789abcdef01234567";
  const net::real_challenge_answer answer = net::real_challenge_response(forty);
  ASSERT_EQ(answer.response.size(), 40u);
  EXPECT_EQ(answer.response, net::real_challenge_response(forty.substr(0, 32)).response);
  EXPECT_NE(answer.response, net::real_challenge_response(forty.substr(0, 33)).response);
  std::string every_fourth;
  for (int i = 0; i < 32; i += 4) every_fourth += answer.response[i];
  EXPECT_EQ(answer.checksum, every_fourth);
}

class RtspStreamTest : public testing::Test {
 protected:
  std::filesystem::path file_ = AsfFile();
};

TEST(RealRtspTest, ARealServerStreamsAFileThatDecodesLikeTheOriginal) {
  const auto file =
      Fixture("tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=4 -c:a ac3 -b:a 96k $OUT");
  const MmsServer server("rtsp", file);
  const auto cache = Open(server.Url(L"rtsp", L"/tone.rm"));
  HRESULT last = S_OK;
  const std::string got = ReadAll(*cache, last);
  EXPECT_EQ(last, E_FAIL);
  ASSERT_TRUE(got.starts_with(".RMF"));
  // The header is ours, built from the description; the packets are the file's.
  const auto copy = WriteText(TempDir() / "got.rm", got);
  const std::string decode = " -f s16le -";
  const std::string reference = LinuxOutput("ffmpeg -v error -i " + Quoted(file) + decode);
  ASSERT_GT(reference.size(), 300000u);
  const std::string ours = LinuxOutput("ffmpeg -v error -i " + Quoted(copy) + decode);
  EXPECT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference) << "the decoded samples differ";

  const std::string log = server.Output();
  EXPECT_THAT(log, HasSubstr("request OPTIONS"));
  // The client's identification: 32 lower-case hexadecimal digits, and 16 bytes in Base64.
  auto logged = [&](const std::string& name) {
    const std::size_t at = log.find("\n  " + name + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + name.size() + 5;
    return log.substr(start, log.find('\n', start) - start);
  };
  const std::string challenge = logged("ClientChallenge");
  EXPECT_EQ(challenge.size(), 32u);
  EXPECT_EQ(challenge.find_first_not_of("0123456789abcdef"), std::string::npos) << challenge;
  const std::string company = logged("CompanyID");
  EXPECT_EQ(company.size(), 24u);
  EXPECT_EQ(net::net_base64_decode(company).value_or("").size(), 16u) << company;
  EXPECT_THAT(log, HasSubstr("  If-Match: 22-9-1"));
  // The answer to the server's challenge of 40 characters.
  const net::real_challenge_answer answer =
      net::real_challenge_response("0123456789abcdef0123456789abcdef01234567");
  EXPECT_THAT(log,
              HasSubstr("  RealChallenge2: " + answer.response + ", sd=" + answer.checksum + "\n"));
  // At the default 10485800 bits per second the second rule of the stream applies.
  EXPECT_THAT(log, HasSubstr("  Subscribe: stream=0;rule=1\n"));
  EXPECT_THAT(log, HasSubstr("  Range: npt=0.000-\n  Speed: 1.000\n"));
  EXPECT_TRUE(server.WaitForOutput("answer RTSP/1.0 200 OK cseq 201"));
}

// The media packets behind a RealMedia file's header, up to its index or its end.
std::string_view RealPackets(std::string_view file) {
  std::size_t at = 0;
  while (at + 8 <= file.size() && file.substr(at, 4) != "DATA") {
    const std::uint32_t size = ByteReader(file.substr(at + 4, 4)).U32BE();
    if (size < 8) return {};
    at += size;
  }
  const std::size_t start = std::min(at + 18, file.size());
  std::size_t end = start;
  while (end + 12 <= file.size()) {
    ByteReader packet(file.substr(end, 4));
    const std::uint16_t version = packet.U16BE(), length = packet.U16BE();
    if (version != 0 || length < 12 || end + length > file.size()) break;
    end += length;
  }
  return file.substr(start, end - start);
}

TEST(RealRtspTest, TwoStreamsArriveAsTheFilesOwnPackets) {
  const auto file = Fixture("av.rm",
                            "ffmpeg -v error -f lavfi -i testsrc=size=160x128:rate=10:d=4 -f lavfi "
                            "-i sine=1000:d=4 -c:v rv10 -g 10 -c:a ac3 -b:a 96k $OUT");
  const MmsServer server("rtsp", file);
  const auto cache = Open(server.Url(L"rtsp", L"/av.rm"));
  HRESULT last = S_OK;
  const std::string got = ReadAll(*cache, last);
  EXPECT_EQ(last, E_FAIL);
  // Stream numbers, time stamps and key-frame flags as the file has them, also for the packet
  // that came behind a control packet.
  const std::string original = ReadText(file);
  const std::string_view packets = RealPackets(got), expected = RealPackets(original);
  ASSERT_GT(expected.size(), 50000u);
  EXPECT_EQ(packets.size(), expected.size());
  EXPECT_TRUE(packets == expected) << "the packets differ from the file's";
  const std::string log = server.Output();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/av.rm";
  EXPECT_THAT(log, HasSubstr("request SETUP " + url + "/streamid=0 cseq"));
  EXPECT_THAT(log, HasSubstr("request SETUP " + url + "/streamid=1 cseq"));
  EXPECT_THAT(log, HasSubstr("  Subscribe: stream=0;rule=1,stream=1;rule=1\n"));
}

TEST_F(RtspStreamTest, AWindowsMediaServerStreamsTheFile) {
  {
    const MmsServer server("rtsp", file_);
    const auto cache = Open(server.Url(L"rtsp", L"/av.asf"));
    HRESULT last = S_OK;
    ExpectSameBytes(ReadAll(*cache, last), StreamedPart(file_));
    EXPECT_EQ(last, E_FAIL);
    const std::string log = server.Output();
    // The first connection asks which server it is; the second one starts over at CSeq 1.
    const std::string port = std::to_string(server.port());
    EXPECT_THAT(log, HasSubstr("request OPTIONS rtsp://127.0.0.1:" + port + " cseq 1\n"));
    EXPECT_THAT(log, HasSubstr("request DESCRIBE rtsp://127.0.0.1:" + port + "/av.asf cseq 1\n"));
    // Audio first, on the path that the description names; the video's full URL as it stands.
    EXPECT_THAT(log,
                HasSubstr("request SETUP rtsp://127.0.0.1:" + port + "/av.asf/audio cseq 2\n"));
    EXPECT_THAT(log,
                HasSubstr("request SETUP rtsp://127.0.0.1:" + port + "/full/stream=1 cseq 3\n"));
    EXPECT_THAT(
        log, HasSubstr("  Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=75afe1e1;mode=PLAY"));
    EXPECT_THAT(log, HasSubstr("request PLAY rtsp://127.0.0.1:" + port +
                               "/av.asf cseq 5\n"
                               "  Session: 7311;timeout=60\n  Range: npt=0.000-\n  Speed: 1.000\n"
                               "  Bandwidth: 2147483647\n"));
    // The server's own SET_PARAMETER got its answer.
    EXPECT_TRUE(server.WaitForOutput("answer RTSP/1.0 200 OK cseq 101"));
  }
}

TEST_F(RtspStreamTest, TheNextStreamOfAPlaylistFollowsItsAnnouncement) {
  const MmsServer server("rtsp", file_, "--announce");
  const auto cache = Open(server.Url(L"rtsp", L"/av.asf"));
  HRESULT last = S_OK;
  // The file, then its header and packets again after the new description.
  const std::string once = StreamedPart(file_);
  ExpectSameBytes(ReadAll(*cache, last), once + once);
  const std::string log = server.Output();
  EXPECT_TRUE(server.WaitForOutput("answer RTSP/1.0 200 OK cseq 103"));
  EXPECT_LT(log.find("announced"), log.rfind("request PLAY"));
}

TEST_F(RtspStreamTest, AskedForParametersEvery200Packets) {
  const auto file = Fixture("small-packets.asf",
                            "ffmpeg -v error -f lavfi -i sine=440:d=8 -c:a wmav2 -b:a 64k "
                            "-packet_size 256 $OUT");
  const MmsServer server("rtsp", file);
  const auto cache = Open(server.Url(L"rtsp", L"/a.asf"));
  HRESULT last = S_OK;
  const std::string expected = StreamedPart(file);
  ExpectSameBytes(ReadAll(*cache, last), expected);
  const std::int64_t data =
      net::asf_find_object(0, std::as_bytes(std::span(expected)), net::kAsfDataObject);
  ASSERT_GT(data, 0);
  const std::size_t packets = (expected.size() - static_cast<std::size_t>(data) - 26) / 256;
  ASSERT_GE(packets, 200u);
  const std::string log = server.Output();
  std::size_t asked = 0;
  for (std::size_t at = log.find("request GET_PARAMETER"); at != std::string::npos;
       at = log.find("request GET_PARAMETER", at + 1))
    ++asked;
  EXPECT_EQ(asked, packets / 200);
}

TEST_F(RtspStreamTest, AnMmsUrlGoesStraightToTheWindowsMediaDialect) {
  const MmsServer server("rtsp", file_);
  const std::string log = ExpectStreamed(server, server.Url(L"mms", L"/av.asf"), file_);
  EXPECT_THAT(log, Not(HasSubstr("OPTIONS")));
  EXPECT_THAT(log, HasSubstr("connected\nrequest DESCRIBE rtsp://127.0.0.1:" +
                             std::to_string(server.port()) + "/av.asf cseq 1\n"));
}

TEST_F(RtspStreamTest, AStreamOfSoundAloneIsSetUpOnce) {
  const auto file = Fixture("tone.asf",
                            "ffmpeg -v error -f lavfi -i sine=440:d=4 -c:a wmav2 "
                            "-b:a 64k $OUT");
  const MmsServer server("rtsp", file);
  const std::string log = ExpectStreamed(server, server.Url(L"mms", L"/tone.asf"), file);
  EXPECT_EQ(log.find("request SETUP"), log.rfind("request SETUP"));
  EXPECT_THAT(log, HasSubstr("/tone.asf/audio cseq 2\n"));
}

TEST_F(RtspStreamTest, AnMmsUrlFallsBackToMmsOverHttp) {
  const MmsServer server("http", file_);
  const std::string log = ExpectStreamed(server, server.Url(L"mms", L"/av.asf"), file_);
  EXPECT_LT(log.find("describe DESCRIBE rtsp://"), log.find("describe GET /av.asf"));
}

TEST_F(RtspStreamTest, BadServersEndTheStream) {
  for (const char* fault : {"garbage", "huge-length", "endless-header", "no-answer"}) {
    SCOPED_TRACE(fault);
    const MmsServer server("rtsp", file_, std::string("--fault ") + fault);
    const auto cache = Open(server.Url(L"rtsp", L"/av.asf"));
    HRESULT last = S_OK;
    EXPECT_LT(ReadAll(*cache, last).size(), 2000u);  // At most the header.
    EXPECT_EQ(last, E_FAIL);
  }
  // Neither Windows Media nor anything else that we speak.
  const MmsServer other("rtsp", file_, "--server Other/1.0");
  const auto cache = Open(other.Url(L"rtsp", L"/av.asf"));
  HRESULT last = S_OK;
  EXPECT_EQ(ReadAll(*cache, last), "");
  EXPECT_THAT(other.Output(), Not(HasSubstr("DESCRIBE")));
}

TEST_F(RtspStreamTest, DestroyReturnsPromptlyWhileAStreamStalls) {
  const MmsServer server("rtsp", file_, "--fault stall");
  auto cache = Open(server.Url(L"rtsp", L"/av.asf"));
  std::string chunk(100, '\0');
  uint32_t got = 0;
  ISourceStream& stream = *cache;
  ASSERT_EQ(stream.Read(chunk.data(), 100, &got), S_OK);
  const auto start = std::chrono::steady_clock::now();
  cache = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
  // The session was ended politely.
  EXPECT_TRUE(
      WaitUntil([&] { return server.Output().find("request TEARDOWN") != std::string::npos; }));
}

}  // namespace
}  // namespace tarvo::test
