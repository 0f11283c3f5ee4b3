// Playlists, containers that skip ahead while they open, and endless radio streams.

#include <gmock/gmock.h>

#include "host/network/network_media.h"
#include "support/network_servers.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

std::filesystem::path Root() {
  const std::filesystem::path root = TempDir() / "www";
  std::filesystem::create_directories(root);
  return root;
}

std::filesystem::path Tone() {
  return Fixture("net-list-tone.mp3",
                 "ffmpeg -v error -f lavfi -i sine=frequency=550:duration=2 -c:a libmp3lame $OUT");
}

TEST(PlaylistTest, EachKindOfPlaylistPlaysAnEntryThatWorks) {
  const std::filesystem::path root = Root();
  std::filesystem::copy_file(Tone(), root / "tone.mp3");
  const WebServer server(root);
  const std::string tone = server.NarrowUrl("/tone.mp3");
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/dead.mp3";
  // A dead entry after the working one is tried first: without preferred URLs the list is tried
  // from its end. The RTSP entry comes before all.
  WriteText(
      root / "list.asx",
      "<asx version=\"3.0\">\r\n<entry><ref href=\"" + tone +
          "\"/></entry>\r\n<entry><ref href=\"rtsp://127.0.0.1:" + std::to_string(FreePort()) +
          "/x\"/></entry>\r\n<entry><ref href=\"" + dead + "\"/></entry>\r\n</asx>\r\n");
  WriteText(root / "metafile", tone + "\n");
  // Past 10240 bytes nothing is read.
  WriteText(root / "long.ram", tone + "\r\n" + std::string(12000, '#') + "\r\n" + dead + "\r\n");
  const std::string reference = LocalDecoding(Tone());
  TestPlayer player(Generation::kFirst);
  for (const char* path : {"/list.asx", "/metafile", "/long.ram"}) {
    ExpectPlays(player, server.Url(path), reference);
  }
}

TEST(PlaylistTest, APlaylistWithoutALengthIsReadToItsEnd) {
  const std::filesystem::path root = Root();
  std::filesystem::copy_file(Tone(), root / "tone.mp3");
  const WebServer server(root);
  const CannedServer list("HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, ' ') +
                          server.NarrowUrl("/tone.mp3") + "\r\n");
  // Before the player, whose tap the local one would replace.
  const std::string reference = LocalDecoding(Tone());
  TestPlayer player(Generation::kFirst);
  ExpectPlays(player, L"http://127.0.0.1:" + std::to_wstring(list.port()) + L"/x.asx", reference);
}

TEST(SlowOpenTest, ContainersThatSkipAheadWhileOpeningWaitForTheDownload) {
  const std::filesystem::path root = Root();
  const std::filesystem::path picture = Fixture(
      "net-picture-440.png",
      "ffmpeg -v error -f lavfi -i "
      "\"nullsrc=s=440x440,geq=random(1)*255:random(2)*255:random(3)*255\" -frames:v 1 $OUT");
  const std::filesystem::path pictured =
      Fixture("net-pictured-440.mp3",
              "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -i " + Quoted(picture) +
                  " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 "
                  "-disposition:v attached_pic $OUT");
  ASSERT_GT(std::filesystem::file_size(pictured), 300'000u);
  const std::filesystem::path matroska =
      Fixture("net-vorbis-stereo.mkv",
              "ffmpeg -v error -f lavfi -i sine=frequency=700:duration=3 -ac 2 -c:a libvorbis "
              "-cues_to_front 1 $OUT");
  std::filesystem::copy_file(pictured, root / "pictured.mp3");
  std::filesystem::copy_file(matroska, root / "vorbis.mkv");
  const WebServer server(root, 48 * 1024);
  const std::string mp3_reference = LocalDecoding(pictured);
  const std::string matroska_reference = LocalDecoding(matroska);
  TestPlayer player(Generation::kFirst);
  ExpectPlays(player, server.Url("/slow/pictured.mp3"), mp3_reference);
  ExpectPlays(player, server.Url("/slow/vorbis.mkv"), matroska_reference);
}

}  // namespace
}  // namespace tarvo::test

namespace tarvo::test {
namespace {

TEST(RadioTest, AnEndlessStationPlaysOnAndStops) {
  const RadioServer radio(1000);
  TestPlayer player(Generation::kFirst);
  ASSERT_TRUE(player.OpenPath(radio.Url()));
  ASSERT_TRUE(player.PlayWhenOpened());
  // Longer than the server had sent by the open: the download goes on.
  ASSERT_TRUE(player.WaitForPosition(4 * kSecond));
  const Sound sound = player.tap().sound().ToSound();
  EXPECT_GT(sound.seconds(), 3.0);
  // lavfi's sine has an amplitude of 1/8.
  EXPECT_GT(sound.Slice(1, 3).ToneLevel(1000), 0.06);
  EXPECT_LT(sound.Slice(1, 3).ToneLevel(1500), 0.01);
  player.Stop();
  ASSERT_TRUE(player.WaitFor(kStopped));
}

}  // namespace
}  // namespace tarvo::test
