// URLs played through the proxies of the player settings, against real proxies on loopback.

#include <gmock/gmock.h>

#include <tuple>

#include "support/network_servers.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::HasSubstr;

// Stereo 16-bit PCM, so that the raw samples sox takes from this file can be compared byte for
// byte with what the player put out.
std::filesystem::path Tone() {
  return Fixture(
      "net-proxy-tone.wav",
      "ffmpeg -v error -f lavfi -i sine=frequency=660:duration=2 -ac 2 -c:a pcm_s16le $OUT");
}

std::filesystem::path ServedTone() {
  const std::filesystem::path root = TempDir() / "www";
  std::filesystem::create_directories(root);
  // Without an overwrite option copy_file throws when the target exists, so this works only while
  // the folder holds no tone.wav yet.
  std::filesystem::copy_file(Tone(), root / "tone.wav");
  return root;
}

class ProxyTest : public testing::Test {
 protected:
  // Plays the tone from the web server with the proxy set, and expects all of its samples.
  void PlayThrough(const std::wstring& proxy, int type) {
    // Set before OpenPath, so that the open already finds the proxy. The tests pass type 1 with a
    // SOCKS proxy and 2 with an HTTP one.
    player_.Config([&](auto& config) { return config.SetProxy(proxy.c_str(), type, true); });
    ASSERT_TRUE(player_.OpenPath(web_.Url("/tone.wav")));
    const TappedSound sound = player_.PlayToEnd();
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    // Raw output has no WAVE header, so its size is that of the samples alone.
    const std::string reference = LinuxOutput("sox " + Quoted(Tone()) + " -t raw -");
    EXPECT_EQ(sound.bytes.size(), reference.size());
    // Given both ends, std::equal returns false for unequal lengths instead of reading past the
    // shorter one.
    EXPECT_TRUE(std::equal(sound.bytes.begin(), sound.bytes.end(), reference.begin(),
                           reference.end(),
                           [](std::byte a, char b) { return a == static_cast<std::byte>(b); }));
  }

  // Declared before player_ and so destroyed after it: the server outlives the player that reads
  // from it.
  const WebServer web_{ServedTone()};
  TestPlayer player_{Generation::kFirst};
};

TEST_F(ProxyTest, AnHttpProxyForwardsTheRequest) {
  const HttpProxy proxy;
  PlayThrough(L"127.0.0.1:" + std::to_wstring(proxy.port()), 2);
  // The sound alone would not prove the proxy's part, since a direct connection plays it too. The
  // proxy's own output has to name the URL.
  EXPECT_THAT(proxy.Output(), HasSubstr(web_.NarrowUrl("/tone.wav")));
}

TEST_F(ProxyTest, ASocksProxyCarriesTheConnection) {
  const SocksProxy proxy;
  PlayThrough(L"127.0.0.1:" + std::to_wstring(proxy.port()), 1);
  EXPECT_THAT(proxy.Output(), HasSubstr("connected to 127.0.0.1:" + std::to_string(web_.port())));
}

TEST_F(ProxyTest, ASocksProxyWithALoginCarriesTheConnection) {
  // The login as the settings hold it, with what would end it escaped.
  const std::tuple<const char*, const char*, const wchar_t*> logins[] = {
      {"dj", "s3cret", L"dj:s3cret"},
      {"dj", "p@ss:w#rd/1%", L"dj:p%40ss%3Aw%23rd%2F1%25"},
  };
  for (const auto& [user, password, login] : logins) {
    SCOPED_TRACE(password);
    // A new proxy for each login, so its output cannot hold a connection that the previous login
    // made.
    const SocksProxy proxy(user, password);
    PlayThrough(std::wstring(login) + L"@127.0.0.1:" + std::to_wstring(proxy.port()), 1);
    EXPECT_THAT(proxy.Output(), HasSubstr("connected to 127.0.0.1:" + std::to_string(web_.port())));
  }
}

TEST_F(ProxyTest, ASocksProxyThatRefusesIsPassedByADirectConnection) {
  const SocksProxy proxy("dj", "s3cret");
  PlayThrough(L"dj:wrong@127.0.0.1:" + std::to_wstring(proxy.port()), 1);
  // PlayThrough has already required the whole tone, so with no connection made by the proxy the
  // sound must have come around it.
  EXPECT_THAT(proxy.Output(), testing::Not(HasSubstr("connected to")));
}

TEST_F(ProxyTest, DestroyReturnsPromptlyWhileAProxyStallsTheConnect) {
  // Takes the connection and never answers the greeting.
  const CannedServer silent("", 600, false);
  player_.Config([&](auto& config) {
    return config.SetProxy((L"127.0.0.1:" + std::to_wstring(silent.port())).c_str(), 1, true);
  });
  ASSERT_TRUE(player_.OpenPath(web_.Url("/tone.wav")));
  ASSERT_TRUE(player_.WaitFor(kOpening));
  // Gives the open time to get as far as the proxy, so that Destroy meets a connect that is still
  // waiting.
  PumpFor(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  player_.Destroy();
  // The proxy's reply would otherwise be awaited for 15 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, Scaled(std::chrono::milliseconds(5000)));
}

}  // namespace
}  // namespace tarvo::test
