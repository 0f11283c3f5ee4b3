// URLs that a host opens: played from real servers on loopback, and judged against the same file
// decoded by a tool that is not ours.

#include <gmock/gmock.h>

#include <chrono>

#include "host/network/network_media.h"
#include "support/library.h"
#include "support/network_servers.h"
#include "support/noise_files.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

std::filesystem::path ToneWave(double seconds = 3) {
  const std::string name = "net-tone-" + std::to_string(static_cast<int>(seconds)) + ".wav";
  return Fixture(name, "ffmpeg -v error -f lavfi -i sine=frequency=1000:duration=" +
                           std::to_string(seconds) + " -ac 2 -ar 44100 -c:a pcm_s16le $OUT");
}

// The samples of a WAVE file without its header, as sox decodes them.
std::string Reference(const std::filesystem::path& file) {
  return LinuxOutput("sox " + Quoted(file) + " -t raw -");
}

// A folder that the servers serve, with the tone under several names.
std::filesystem::path WebRoot() {
  const std::filesystem::path root = TempDir() / "www";
  std::filesystem::create_directories(root);
  std::filesystem::copy_file(ToneWave(), root / "tone.wav",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(ToneWave(), root / u8"音乐 1.wav",
                             std::filesystem::copy_options::overwrite_existing);
  return root;
}

class HttpTest : public testing::Test {
 protected:
  // URLs reach the kernel's network cache through the first generation's Open.
  TestPlayer player_{Generation::kFirst};
};

TEST_F(HttpTest, EveryKindOfUrlPlaysTheSameSamplesAsTheFile) {
  const WebServer server(WebRoot());
  const std::string reference = Reference(ToneWave());
  ASSERT_GT(reference.size(), 100000u);
  const std::wstring port = std::to_wstring(server.port());
  const std::wstring urls[] = {
      server.Url("/tone.wav"),
      server.Url("/tone.wav?artist=a&title=b;c,d"),
      server.Url("/tone.wav#part"),  // The fragment stays with the client.
      server.Url("/moved/tone.wav"),
      server.Url("/elsewhere/tone.wav"),
      L"http://listener:p%40ss;word@127.0.0.1:" + port + L"/login/tone.wav",
      L"http://127.0.0.1:" + port + L"/音乐 1.wav",
      L"http://127.0.0.1:" + port + L"/%E9%9F%B3%E4%B9%90%201.wav",
  };
  for (const std::wstring& url : urls) {
    ExpectPlays(player_, url, reference);
  }
}

TEST_F(HttpTest, UnreachableAndRefusingServersEndTheOpen) {
  const WebServer server(WebRoot());
  const std::wstring urls[] = {
      L"http://127.0.0.1:" + std::to_wstring(FreePort()) + L"/tone.wav",  // Nobody listens.
      server.Url("/missing.wav"),                                         // 404.
      server.Url("/login/tone.wav"),                                      // 401 without a login.
      L"http://listener:wrong@127.0.0.1:" + std::to_wstring(server.port()) + L"/login/tone.wav",
      L"no scheme at all",
  };
  for (const std::wstring& url : urls) {
    SCOPED_TRACE(testing::PrintToString(url));
    ASSERT_TRUE(player_.OpenPath(url));
    ExpectUnrecognizedMedia(player_);
  }
}

TEST_F(HttpTest, BadResponsesEndTheOpen) {
  const std::string body(20000, 'x');
  const std::string replies[] = {
      "garbage without any header end",
      "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.0 200 OK\r\nContent-Length: -20\r\n\r\n" + body,
      "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + body,
      "HTTP/1.0 200 OK\r\nX-Endless: " + std::string(200000, 'y'),
      "HTTP/1.0 302 Found\r\nLocation: nowhere\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\n" + body,  // Not media.
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 60));
    const CannedServer server(reply);
    ASSERT_TRUE(
        player_.OpenPath(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/a.wav"));
    ExpectUnrecognizedMedia(player_);
  }
}

TEST_F(HttpTest, ASlowServerGivesBufferingAndPlaysOnToTheEnd) {
  // 176 KB of sound a second from a server that sends 120 KB a second.
  const WebServer server(WebRoot(), 120 * 1024);
  const std::filesystem::path file = ToneWave(8);
  std::filesystem::copy_file(file, TempDir() / "www" / "long.wav");
  ExpectPlays(player_, server.Url("/slow/long.wav"), Reference(file));

  const std::vector<PlayerEvent> events = player_.events();
  const auto first_progress = std::ranges::find(events, kBufferingProgress, &PlayerEvent::kind);
  // Playback goes on after buffering.
  EXPECT_NE(std::find_if(first_progress, events.end(),
                         [](const PlayerEvent& event) { return event.kind == kPlaying; }),
            events.end());
  const std::vector<PlayerEvent> percents = player_.events(kBufferingProgress);
  EXPECT_GT(percents.size(), 1u);
  EXPECT_GT(std::ranges::max(percents, {}, &PlayerEvent::value).value, percents.front().value);
}

// A VBR MP3 from a server that sends it at four fifths of the rate at which it plays: no position
// passes the duration, which ends as ffprobe has it.
TEST_F(HttpTest, AnMp3SentSlowerThanItPlaysKeepsItsPositionsWithinItsDuration) {
  const std::filesystem::path file = LameVbrNoise();
  const double probed = std::stod(
      LinuxOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(file)));
  const WebServer server(WebRoot(),
                         static_cast<int>(std::filesystem::file_size(file) * 0.8 / probed));
  std::filesystem::copy_file(file, TempDir() / "www" / "noise.mp3");
  ASSERT_TRUE(player_.OpenPath(server.Url("/slow/noise.mp3")));
  ASSERT_TRUE(player_.WaitFor(kOpened));
  const int64_t opened_duration = player_.GetMediaInfo().duration;
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));

  ExpectPositionsWithinDurationToTheEnd(player_.events(), opened_duration, probed);
}

TEST_F(HttpTest, DestroyReturnsPromptlyWhileAReadStalls) {
  // A header that promises more than ever comes, then silence.
  const CannedServer server("HTTP/1.0 200 OK\r\nContent-Length: 5000000\r\n\r\nRIFF", 600);
  ASSERT_TRUE(player_.OpenPath(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/a.wav"));
  ASSERT_TRUE(player_.WaitFor(kOpening));
  PumpFor(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  player_.Destroy();
  // The receive would otherwise wait its 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
}

TEST_F(HttpTest, StopReturnsPromptlyWhileTheHeaderIsAwaitedAndInMidDownload) {
  const CannedServer silent("", 600);
  ASSERT_TRUE(player_.OpenPath(L"http://127.0.0.1:" + std::to_wstring(silent.port()) + L"/a.wav"));
  ASSERT_TRUE(player_.WaitFor(kOpening));
  PumpFor(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));

  const WebServer server(WebRoot(), 60 * 1024);
  ASSERT_TRUE(player_.OpenPath(server.Url("/slow/tone.wav")));
  ASSERT_TRUE(player_.PlayWhenOpened());
  start = std::chrono::steady_clock::now();
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
  player_.Destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
}

TEST(ProbeStreamUrlTest, TellsTheTimeToConnectOrMinusOne) {
  const WebServer server(WebRoot());
  const Library library;
  const auto probe = library.Export<int __stdcall(const wchar_t*)>(4);
  EXPECT_GE(probe(server.Url("/tone.wav").c_str()), 0);
  EXPECT_GE(probe(server.Url("/moved/tone.wav").c_str()), 0);
  EXPECT_EQ(probe(server.Url("/missing.wav").c_str()), -1);
  EXPECT_EQ(probe((L"http://127.0.0.1:" + std::to_wstring(FreePort()) + L"/").c_str()), -1);
  EXPECT_EQ(probe(L"tone.wav"), -1);
  EXPECT_EQ(probe(L"gopher://127.0.0.1/"), -1);
}

}  // namespace
}  // namespace tarvo::test
