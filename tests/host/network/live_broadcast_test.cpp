// A live broadcast joined late, as a listener tunes in to a station that has long been on the air:
// VLC serves it over MMS over HTTP, and the speaker must hear it once the player says "playing".

#include <gmock/gmock.h>

#include <chrono>

#include "support/network_servers.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using namespace std::chrono_literals;

// The player's buffering time, which it takes before the first sound at most.
constexpr auto kBufferingTime = 4s;

TEST(LiveBroadcastRealTimeTest, JoinedLateTheSpeakerHearsItWithinTheBufferingTime) {
  const VlcBroadcast vlc(Fixture("live-tone.wma",
                                 "ffmpeg -v error -f lavfi -i sine=1000:d=120 -c:a wmav2 -b:a 128k "
                                 "$OUT"));
  // A server that sends its listeners on to the broadcast's http:// location.
  const CannedServer redirect("HTTP/1.0 302 Found\r\nLocation: " + vlc.Url("http") +
                              "\r\nContent-Length: 0\r\n\r\n");
  const std::wstring moved = L"mmsh://127.0.0.1:" + std::to_wstring(redirect.port()) + L"/live";
  vlc.WaitUntilOnAirFor(10s);
  const auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
  for (const std::wstring& url : {wide(vlc.Url("mmsh")), wide(vlc.Url("mms")), moved}) {
    SCOPED_TRACE(testing::PrintToString(url));
    Listener speaker;
    TestPlayer player(Generation::kFirst);
    ASSERT_TRUE(player.OpenPath(url));
    ASSERT_TRUE(player.PlayWhenOpened());
    const auto playing = std::chrono::steady_clock::now();
    ASSERT_TRUE(speaker.WaitForTone(1000));
    const auto heard = std::chrono::steady_clock::now() - playing;
    std::cout << testing::PrintToString(url) << ": heard "
              << std::chrono::duration<double>(heard).count() << " s after \"playing\"\n";
    EXPECT_LT(heard, kBufferingTime);
  }
}

}  // namespace
}  // namespace tarvo::test
