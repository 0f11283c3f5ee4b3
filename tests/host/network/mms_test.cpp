// Streaming URLs (MMS over TCP and over HTTP, RTSP) that a host opens, against servers on loopback:
// what plays, and how bad servers and stalled streams end.

#include <gmock/gmock.h>

#include <chrono>
#include <tuple>

#include "support/library.h"
#include "support/network_servers.h"
#include "support/stream_servers.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::HasSubstr;

std::filesystem::path AsfFile() {
  return Fixture("av.asf", std::string(kAsfAudioVideoCommand) + " $OUT");
}

// Served by the RTSP server as a Real server.
std::filesystem::path RealMediaFile() {
  return Fixture("tone.rm", "ffmpeg -v error -f lavfi -i sine=1000:d=4 -c:a ac3 -b:a 96k $OUT");
}

class MmsHostTest : public testing::Test {
 protected:
  TestPlayer player_{Generation::kFirst};
};

TEST_F(MmsHostTest, AnMmsOverHttpUrlOfAnotherKindOfFilePlaysAsHttp) {
  const auto tone = Fixture("mms-tone.wav",
                            "ffmpeg -v error -f lavfi -i sine=frequency=880:duration=2 -ac 2 "
                            "-c:a pcm_s16le $OUT");
  const std::filesystem::path root = TempDir() / "www";
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(tone, root / "tone.wav");
  const WebServer web(root);
  ASSERT_TRUE(player_.OpenPath(L"mmsh://127.0.0.1:" + std::to_wstring(web.port()) + L"/tone.wav"));
  const TappedSound sound = player_.PlayToEnd();
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  const std::string reference = LinuxOutput("sox " + Quoted(tone) + " -t raw -");
  const std::string ours(reinterpret_cast<const char*>(sound.bytes.data()), sound.bytes.size());
  EXPECT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference) << "the samples differ";
}

TEST(MmsProbeTest, TheUrlProbeConnectsOverEveryStreamingProtocol) {
  const Library library;
  const auto probe = library.Export<int __stdcall(const wchar_t*)>(4);
  const std::tuple<const char*, const wchar_t*, std::filesystem::path> servers[] = {
      {"tcp", L"mmst", AsfFile()},  {"http", L"mmsh", AsfFile()},
      {"rtsp", L"rtsp", AsfFile()}, {"rtsp", L"mms", AsfFile()},
      {"tcp", L"mms", AsfFile()},   {"rtsp", L"rtsp", RealMediaFile()}};
  for (const auto& [protocol, scheme, file] : servers) {
    SCOPED_TRACE(std::string(protocol) + " " + LinuxPath(file.filename()));
    const MmsServer server(protocol, file);
    EXPECT_GE(probe(server.Url(scheme, L"/x").c_str()), 0);
  }
  const MmsServer garbage("tcp", AsfFile(), "--fault endless-header");
  EXPECT_EQ(probe(garbage.Url(L"mmst", L"/x").c_str()), -1);
  EXPECT_EQ(probe((L"rtsp://127.0.0.1:" + std::to_wstring(FreePort()) + L"/x").c_str()), -1);
}

TEST_F(MmsHostTest, BadServersEndTheOpenWithAnError) {
  const std::tuple<const char*, const wchar_t*, const char*> cases[] = {
      {"tcp", L"mmst", "garbage"},      {"tcp", L"mmst", "endless-header"},
      {"tcp", L"mmst", "huge-length"},  {"tcp", L"mmst", "zero-length"},
      {"http", L"mmsh", "garbage"},     {"http", L"mmsh", "endless-header"},
      {"http", L"mmsh", "huge-length"}, {"http", L"mmsh", "zero-length"},
      {"rtsp", L"rtsp", "garbage"},     {"rtsp", L"rtsp", "endless-header"},
      {"rtsp", L"rtsp", "huge-length"}, {"rtsp", L"rtsp", "no-answer"},
  };
  for (const auto& [protocol, scheme, fault] : cases) {
    SCOPED_TRACE(std::string(protocol) + " " + fault);
    const MmsServer server(protocol, AsfFile(), std::string("--fault ") + fault);
    ASSERT_TRUE(player_.OpenPath(server.Url(scheme, L"/av.asf")));
    ExpectUnrecognizedMedia(player_);
  }
  for (const char* fault : {"garbage", "huge-length"}) {
    SCOPED_TRACE(std::string("real ") + fault);
    const MmsServer server("rtsp", RealMediaFile(), std::string("--fault ") + fault);
    ASSERT_TRUE(player_.OpenPath(server.Url(L"rtsp", L"/tone.rm")));
    ExpectUnrecognizedMedia(player_);
  }
  for (const wchar_t* scheme : {L"mmst", L"mmsh", L"rtsp", L"mms"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(scheme)));
    ASSERT_TRUE(player_.OpenPath(std::wstring(scheme) + L"://127.0.0.1:" +
                                 std::to_wstring(FreePort()) + L"/av.asf"));
    ExpectUnrecognizedMedia(player_);
  }
}

TEST_F(MmsHostTest, DestroyReturnsPromptlyWhileAStreamStalls) {
  const std::tuple<const char*, const wchar_t*, std::filesystem::path> servers[] = {
      {"tcp", L"mmst", AsfFile()},
      {"http", L"mmsh", AsfFile()},
      {"rtsp", L"rtsp", AsfFile()},
      {"rtsp", L"rtsp", RealMediaFile()}};
  for (const auto& [protocol, scheme, file] : servers) {
    SCOPED_TRACE(LinuxPath(file.filename()));
    TestPlayer player(Generation::kFirst);
    const MmsServer server(protocol, file, "--fault stall");
    ASSERT_TRUE(player.OpenPath(server.Url(scheme, L"/av.asf")));
    ASSERT_TRUE(player.WaitFor(kOpening));
    PumpFor(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    player.Destroy();
    // The receive would otherwise wait its 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
  }
}

TEST_F(MmsHostTest, StopReturnsPromptlyWhileAServerSaysNothing) {
  // The server takes the connection and never answers the first command.
  const CannedServer silent("", 600, false);
  for (const wchar_t* scheme : {L"mmst", L"rtsp"}) {
    TestPlayer player(Generation::kFirst);
    ASSERT_TRUE(player.OpenPath(std::wstring(scheme) + L"://127.0.0.1:" +
                                std::to_wstring(silent.port()) + L"/av.asf"));
    ASSERT_TRUE(player.WaitFor(kOpening));
    PumpFor(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    player.Destroy();
    EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
  }
}

}  // namespace
}  // namespace tarvo::test
