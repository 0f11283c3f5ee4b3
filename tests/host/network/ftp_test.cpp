// Files fetched over FTP from a real server on loopback.

#include <gmock/gmock.h>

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

std::string Bytes(const TappedSound& sound) {
  return std::string(reinterpret_cast<const char*>(sound.bytes.data()), sound.bytes.size());
}

// What the same player decodes from the file itself.
std::string LocalDecoding(const std::filesystem::path& file) {
  TestPlayer player(Generation::kFirst);
  return Bytes(player.PlayToEnd(file));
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
      SCOPED_TRACE(testing::PrintToString(url) + (passive ? " passive" : " active"));
      TestPlayer player(Generation::kFirst);
      ASSERT_TRUE(player.OpenPath(url));
      const std::string ours = Bytes(player.PlayToEnd());
      EXPECT_THAT(player.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
      EXPECT_EQ(ours.size(), reference.size());
      EXPECT_TRUE(ours == reference);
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

}  // namespace
}  // namespace tarvo::test
