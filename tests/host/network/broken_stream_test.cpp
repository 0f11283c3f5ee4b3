// Streams that break off while they play: the host hears what came and is then told of the error,
// which a stream that ends where its server said it would never gives.

#include <gmock/gmock.h>

#include "host/network/network_media.h"
#include "support/network_servers.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

std::filesystem::path Tone() {
  return Fixture("net-broken-tone.wav",
                 "ffmpeg -v error -f lavfi -i sine=frequency=1000:duration=6 -ac 2 -ar 44100 "
                 "-c:a pcm_s16le $OUT");
}

TEST(BrokenStreamTest, AStreamThatBreaksOffPlaysWhatCameAndThenGivesTheError) {
  const std::string file = ReadText(Tone());
  const std::string samples = LinuxOutput("sox " + Quoted(Tone()) + " -t raw -");
  constexpr size_t kSent = 300 * 1024;
  const std::string header =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
  struct Case {
    const char* server;
    size_t sent;
    double hold_seconds;
    bool reset;
  };
  const Case cases[] = {
      // Past the 15 s that a receive waits for data.
      {"stalls after 300 KB", kSent, 600, false},
      {"resets the connection after 300 KB", kSent, 2, true},
      {"closes the connection after 300 KB", kSent, 0, false},
      {"sends all that it announced", file.size(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const CannedServer server(header + file.substr(0, c.sent), c.hold_seconds, true, c.reset);
    TestPlayer player(Generation::kFirst);
    ASSERT_TRUE(player.OpenPath(L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/a.wav"));
    ASSERT_TRUE(player.PlayWhenOpened());
    const bool whole = c.sent == file.size();
    ASSERT_TRUE(player.WaitFor([](const PlayerEvent& event) {
      return event.kind == kEndOfStream || event.kind == kStopped;
    }));
    const std::string ours = Bytes(player.tap().sound());
    std::vector<Event> states = player.states();
    // A stall pauses the playback for buffering first.
    std::erase(states, kBufferingComplete);
    if (whole) {
      EXPECT_THAT(states, ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
      EXPECT_TRUE(ours == samples) << "the samples differ";
      continue;
    }
    EXPECT_THAT(states, ElementsAre(kOpening, kOpened, kPlaying, kGeneralError, kStopped));
    // All that came, to the last whole block of the splitter, played before the error.
    EXPECT_GT(ours.size(), kSent - 64 * 1024);
    EXPECT_LE(ours.size(), kSent);
    EXPECT_TRUE(samples.compare(0, ours.size(), ours) == 0) << "the samples differ";
  }
}

}  // namespace
}  // namespace tarvo::test
