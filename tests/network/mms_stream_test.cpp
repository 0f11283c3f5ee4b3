// MMS streams through the stream cache, from a server on loopback that streams a file made by
// ffmpeg: what the reader gets is that file, packet by packet.

#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <tuple>

#include "network/mms_test_server.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(MmsStreamTest, MmsOverTcpDeliversTheFileAndAnswersPings) {
  const MmsServer server("tcp", AsfFile(), "--ping 3 --split 2");
  const auto cache = Open(server.Url(L"mmst", L"/dir/My%20File.asf"));
  HRESULT last = S_OK;
  ExpectSameBytes(ReadAll(*cache, last), StreamedPart(AsfFile()));
  EXPECT_EQ(last, E_FAIL);
  bool at_end = false;
  cache->IsEndOfStream(&at_end);
  EXPECT_TRUE(at_end);
  const std::string log = server.Output();
  EXPECT_THAT(log, HasSubstr("open dir/My File.asf\n"));
  // Two streams; audio 2 and video 1 both chosen: ffff:2:0, then ffff:1:0.
  EXPECT_THAT(log, HasSubstr("select 02000000ffff02000000ffff01000000"));
  EXPECT_THAT(log, Not(HasSubstr("ping not answered")));
  EXPECT_TRUE(server.WaitForOutput("end of stream"));
}

TEST(MmsStreamTest, MmsOverHttpReassemblesTheHeaderAndKeepsTheConnectionAlive) {
  // Packets of 256 bytes, so that the stream has more than 200 chunks.
  const auto file = Fixture("small-packets.asf",
                            "ffmpeg -v error -f lavfi -i sine=440:d=8 -c:a wmav2 -b:a 64k "
                            "-packet_size 256 $OUT");
  const MmsServer server("http", file, "--split 3 --meta");
  const auto cache = Open(server.Url(L"mmsh", L"/a%20b.asf"));
  HRESULT last = S_OK;
  const std::string expected = StreamedPart(file);
  ASSERT_GT(expected.size(), 256u * 200);
  ExpectSameBytes(ReadAll(*cache, last), expected);
  EXPECT_EQ(last, E_FAIL);
  const std::string log = server.Output();
  EXPECT_THAT(log, HasSubstr("describe GET /a%20b.asf HTTP/1.0"));
  EXPECT_THAT(log, HasSubstr("play GET /a%20b.asf HTTP/1.0"));
  EXPECT_THAT(log, HasSubstr("Pragma: stream-switch-entry=ffff:1:0 "));
  EXPECT_THAT(log, HasSubstr("Pragma: stream-switch-count=1"));
  EXPECT_TRUE(server.WaitForOutput("keep-alive POST /a%20b.asf HTTP/1.0"));
}

TEST(MmsStreamTest, MmsOverHttpDeliversTheHeaderOfTheNextStreamAfterAChange) {
  const MmsServer server("http", AsfFile(), "--change --split 2");
  const auto cache = Open(server.Url(L"mmsh", L"/av.asf"));
  HRESULT last = S_OK;
  const std::string once = StreamedPart(AsfFile());
  ExpectSameBytes(ReadAll(*cache, last), once + once);
}

TEST(MmsStreamTest, EveryTransportKeepsThePartOfAPacketLeftWhenTheServerHangsUp) {
  // The segment ends inside the last packet, so that its second half waits to be read when the
  // server closes the connection without ending the stream.
  const std::string expected = StreamedPart(AsfFile());
  net::asf_header header;
  ASSERT_EQ(net::asf_parse_header(header, 0, std::as_bytes(std::span(expected))), 1);
  const std::uint32_t packet = header.file_properties.max_packet_size;
  ASSERT_GT(packet, 2u);
  const std::pair<const char*, const wchar_t*> protocols[] = {
      {"tcp", L"mmst"}, {"http", L"mmsh"}, {"rtsp", L"rtsp"}};
  for (const auto& [protocol, scheme] : protocols) {
    SCOPED_TRACE(protocol);
    const MmsServer server(protocol, AsfFile(), "--fault no-end");
    HRESULT result = S_OK;
    const auto cache =
        MakeCom<RealTimeStreamCache>(server.Url(scheme, L"/av.asf"), result,
                                     static_cast<std::uint32_t>(expected.size() - packet / 2));
    ASSERT_EQ(result, S_OK);
    HRESULT last = S_OK;
    ExpectSameBytes(ReadAll(*cache, last), expected);
    EXPECT_EQ(last, E_FAIL);
  }
}

TEST(MmsStreamTest, FfmpegPlaysFromTheTestServers) {
  // The servers are judged by a client that is not ours. ffmpeg's MMS over TCP does not take the
  // end of the stream gracefully, so there only the first three seconds are compared.
  const auto file = Fixture("tone.asf",
                            "ffmpeg -v error -f lavfi -i sine=440:d=4 -c:a wmav2 "
                            "-b:a 64k $OUT");
  const std::tuple<const char*, const char*, const char*, const char*> servers[] = {
      {"tcp", "mmst", "--ping 4", " -t 3 -f s16le -"}, {"http", "mmsh", "", " -f s16le -"}};
  for (const auto& [protocol, scheme, options, decode] : servers) {
    SCOPED_TRACE(scheme);
    const std::string reference = LinuxOutput("ffmpeg -v error -i " + Quoted(file) + decode);
    ASSERT_GT(reference.size(), 200000u);
    const MmsServer server(protocol, file, options);
    const std::string played =
        LinuxOutput("timeout -s KILL 60 ffmpeg -v error -i " + std::string(scheme) +
                    "://127.0.0.1:" + std::to_string(server.port()) + "/tone.asf" + decode);
    EXPECT_TRUE(played == reference) << played.size() << " bytes against " << reference.size();
  }
}

TEST(MmsStreamTest, AnMmsUrlFallsBackToMmsOverTcp) {
  // RTSP and MMS over HTTP reach a server that speaks only MMS over TCP, which takes the third
  // attempt.
  const MmsServer server("tcp", AsfFile());
  const auto cache = Open(server.Url(L"mms", L"/av.asf"));
  HRESULT last = S_OK;
  ExpectSameBytes(ReadAll(*cache, last), StreamedPart(AsfFile()));
  const std::string log = server.Output();
  EXPECT_THAT(log, HasSubstr("not a command: b'GET /av.asf"));
  EXPECT_LT(log.find("not a command: b'GET"), log.find("command 1 sequence 0"));
}

TEST(MmsStreamTest, FailedStartsFollowTheFallBackOrderOfTheScheme) {
  const auto count = [](const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // An "mms" URL: RTSP, MMS over HTTP, then MMS over TCP twice, whose header the server spoils.
  const MmsServer mms("tcp", AsfFile(), "--fault zero-length");
  const auto mms_cache = Open(mms.Url(L"mms", L"/av.asf"));
  HRESULT last = S_OK;
  EXPECT_EQ(ReadAll(*mms_cache, last), "");
  EXPECT_EQ(last, E_FAIL);
  ASSERT_TRUE(WaitUntil([&] { return count(mms.Output(), "command 21 ") >= 2; }));
  const std::string log = mms.Output();
  EXPECT_EQ(count(log, "connected\n"), 4u);
  EXPECT_EQ(count(log, "command 21 "), 2u);
  EXPECT_LT(log.find("not a command: b'DESCRIBE"), log.find("not a command: b'GET"));
  EXPECT_LT(log.find("not a command: b'GET"), log.find("command 1 "));
  // An "http" URL: HTTP, then MMS over HTTP three times.
  const MmsServer http("tcp", AsfFile());
  const auto http_cache = Open(http.Url(L"http", L"/av.asf"));
  EXPECT_EQ(ReadAll(*http_cache, last), "");
  EXPECT_EQ(last, E_FAIL);
  ASSERT_TRUE(WaitUntil([&] { return count(http.Output(), "not a command: b'GET") >= 4; }));
  EXPECT_EQ(count(http.Output(), "connected\n"), 4u);
}

TEST(MmsStreamTest, BadServersEndTheStream) {
  const std::string header = StreamedPart(AsfFile()).substr(0, 1000);
  const std::pair<const char*, const wchar_t*> protocols[] = {{"tcp", L"mmst"}, {"http", L"mmsh"}};
  for (const auto& [protocol, scheme] : protocols) {
    for (const char* fault :
         {"garbage", "endless-header", "huge-length", "zero-length", "oversized-packet"}) {
      SCOPED_TRACE(std::string(protocol) + " " + fault);
      const MmsServer server(protocol, AsfFile(), std::string("--fault ") + fault);
      const auto cache = Open(server.Url(scheme, L"/av.asf"));
      HRESULT last = S_OK;
      const std::string got = ReadAll(*cache, last);
      EXPECT_EQ(last, E_FAIL);
      // At most the header.
      EXPECT_LT(got.size(), 2000u);
    }
  }
  const auto refused = Open(L"mmst://127.0.0.1:" + std::to_wstring(FreePort()) + L"/av.asf");
  HRESULT last = S_OK;
  EXPECT_EQ(ReadAll(*refused, last), "");
  EXPECT_EQ(last, E_FAIL);
}

TEST(MmsStreamTest, DestroyReturnsPromptlyWhileAStreamStalls) {
  const MmsServer server("tcp", AsfFile(), "--fault stall");
  auto cache = Open(server.Url(L"mmst", L"/av.asf"));
  std::string chunk(100, '\0');
  uint32_t got = 0;
  ISourceStream& stream = *cache;
  ASSERT_EQ(stream.Read(chunk.data(), 100, &got), S_OK);  // The header has come.
  const auto start = std::chrono::steady_clock::now();
  cache = nullptr;
  // The receive would otherwise wait its 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
}

}  // namespace
}  // namespace tarvo::test
