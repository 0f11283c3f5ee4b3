// Files fetched over FTP from a real server on loopback.

#include <gmock/gmock.h>

#include "host/network/network_media.h"
#include "support/network_servers.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

std::filesystem::path FtpRoot() {
  const std::filesystem::path root = TempDir() / "ftp";
  std::filesystem::create_directories(root / "some folder");
  std::filesystem::copy_file(
      Fixture("net-ftp-tone.mp3",
              "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame $OUT"),
      root / "some folder" / "tone.mp3");
  return root;
}

TEST(FtpTest, PassiveAndActiveWithAndWithoutALoginPlayWhatTheFileHolds) {
  const std::filesystem::path root = FtpRoot();
  const std::string reference = LocalDecoding(root / "some folder" / "tone.mp3");
  ASSERT_GT(reference.size(), 100000u);
  for (const bool passive : {true, false}) {
    const FtpServer server(root, passive);
    const std::wstring port = std::to_wstring(server.port());
    for (const wchar_t* login : {L"", L"ftpuser:secret@", L"ftpuser:%73ecret@"}) {
      const std::wstring url =
          std::wstring(L"ftp://") + login + L"127.0.0.1:" + port + L"/some%20folder/tone.mp3";
      SCOPED_TRACE(passive ? "passive" : "active");
      TestPlayer player(Generation::kFirst);
      ExpectPlays(player, url, reference);
    }
  }
}

TEST(FtpTest, AWrongLoginOrAMissingFileEndsTheOpen) {
  const FtpServer server(FtpRoot());
  const std::wstring port = std::to_wstring(server.port());
  for (const std::wstring& url :
       {L"ftp://ftpuser:wrong@127.0.0.1:" + port + L"/some%20folder/tone.mp3",
        L"ftp://127.0.0.1:" + port + L"/missing.mp3",
        L"ftp://127.0.0.1:" + port + L"/a%0D%0ADELE%20x.mp3"}) {
    SCOPED_TRACE(testing::PrintToString(url));
    TestPlayer player(Generation::kFirst);
    ASSERT_TRUE(player.OpenPath(url));
    ExpectUnrecognizedMedia(player);
  }
}

TEST(FtpTest, DataGoesOnlyToTheServerWhateverItsPassiveReplyNames) {
  const std::filesystem::path root = FtpRoot();
  const std::string reference = LocalDecoding(root / "some folder" / "tone.mp3");
  // Nothing listens at 127.0.0.2: a client that took the reply's address would fail there.
  const FtpServer server(root, true, "127.0.0.2");
  TestPlayer player(Generation::kFirst);
  ExpectPlays(player,
              L"ftp://127.0.0.1:" + std::to_wstring(server.port()) + L"/some%20folder/tone.mp3",
              reference);
  EXPECT_THAT(server.Output(), testing::HasSubstr("127,0,0,2"));
  EXPECT_THAT(server.Output(), testing::Not(testing::HasSubstr("PORT")));
}

TEST(FtpTest, BadServersEndTheOpen) {
  TestPlayer player(Generation::kFirst);
  const std::string replies[] = {
      "garbage\r\n", "220-welcome\r\n" + std::string(100000, 'x'),  // A line without an end.
      "220-welcome\r\n" + std::string(100000, '\n'),                // A reply that never ends.
      "220 hi\r\n331 pass\r\n230 in\r\n227 (1,2,3,4,5)\r\n",        // No data port at all.
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 30));
    const CannedServer server(reply, 0, false);
    ASSERT_TRUE(player.OpenPath(L"ftp://127.0.0.1:" + std::to_wstring(server.port()) + L"/a.mp3"));
    ExpectUnrecognizedMedia(player);
  }
  ASSERT_TRUE(player.OpenPath(L"ftp://127.0.0.1:" + std::to_wstring(FreePort()) + L"/a.mp3"));
  ExpectUnrecognizedMedia(player);
}

}  // namespace
}  // namespace tarvo::test
