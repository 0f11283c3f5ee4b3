// Files that cannot be played end the open in an error, and leave the player able to play.

#include <gmock/gmock.h>

#include <random>

#include "host/media/media_files.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;
using testing::ElementsAreArray;

std::filesystem::path RandomFile() {
  std::minstd_rand random(7);
  std::vector<std::byte> bytes(64 * 1024);
  for (std::byte& byte : bytes) byte = static_cast<std::byte>(random() & 0xFF);
  return WriteBytes(TempDir() / "random.mp3", bytes);
}

std::filesystem::path FirstBytesOf(const std::filesystem::path& file, size_t count,
                                   const std::string& name) {
  std::vector<std::byte> bytes = ReadBytes(file);
  bytes.resize(std::min(bytes.size(), count));
  return WriteBytes(TempDir() / name, bytes);
}

// The "RIFF" and "fmt " chunks of `wave`, then a chunk of another kind.
std::filesystem::path WaveWithoutData(const std::filesystem::path& wave) {
  std::vector<std::byte> bytes = ReadBytes(wave);
  bytes.resize(36);
  const std::string list = "LIST\x14";
  for (const char c : list) bytes.push_back(static_cast<std::byte>(c));
  bytes.resize(bytes.size() + 3 + 20);
  return WriteBytes(TempDir() / "no-data.wav", bytes);
}

class BadFilesTest : public testing::TestWithParam<Generation> {
 protected:
  void ExpectToPlayAGoodFile() {
    const TappedSound tapped = player_.PlayToEnd(PcmWaveFiles()[1].path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(static_cast<double>(tapped.frames()) / 44100, 1.013, 0.001);
  }

  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(BadFilesTest);

TEST_P(BadFilesTest, UnknownDataIsUnrecognizedMedia) {
  const std::filesystem::path wave = PcmWaveFiles()[1].path;
  const std::filesystem::path mp3 = MpegFiles()[0].path;
  const std::vector<MediaFile> files = {
      {"random", RandomFile()},
      {"WAVE without a data chunk", WaveWithoutData(wave)},
      {"ID3v2 tag cut short", FirstBytesOf(mp3, 200, "tag.mp3")},
  };
  for (const MediaFile& file : files) {
    SCOPED_TRACE(file.name);
    player_.Open(file.path);
    ExpectUnrecognizedMedia(player_);
    ExpectToPlayAGoodFile();
  }
}

TEST_P(BadFilesTest, AFileCutShortPlaysWhatItHas) {
  const MediaFile files[] = {{"mp3", MpegFiles()[0].path}, {"wav", PcmWaveFiles()[1].path}};
  for (const MediaFile& file : files) {
    SCOPED_TRACE(file.name);
    const std::filesystem::path half =
        FirstBytesOf(file.path, ReadBytes(file.path).size() / 2 + 1, "half." + file.name);
    const TappedSound tapped = player_.PlayToEnd(half);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(static_cast<double>(tapped.frames()) / tapped.sample_rate, 0.5, 0.05);
  }
  ExpectToPlayAGoodFile();
}

TEST_P(BadFilesTest, AnEmptyOrMissingFileFailsToOpen) {
  const std::filesystem::path empty = WriteBytes(TempDir() / "empty.mp3", {});
  if (player_.second()) {
    // Files reach the second generation as streams, and no path of one opens.
    player_.OpenStream(HostStream::FromFile(empty).get());
    ASSERT_TRUE(player_.WaitFor(kStopped));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kUnrecognizedMedia, kStopped));
    EXPECT_FALSE(player_.OpenPath((TempDir() / "missing.mp3").wstring()));
  } else {
    // Files of 44 bytes or fewer are taken for audio-CD tracks, which this one is not.
    player_.Open(empty);
    ASSERT_TRUE(player_.WaitFor(kStopped));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kGeneralError, kStopped));
    // A missing one for a URL, which the network cache cannot read: nothing is recognised.
    player_.Open(TempDir() / "missing.mp3");
    ExpectUnrecognizedMedia(player_);
  }
  ExpectToPlayAGoodFile();
}

}  // namespace
}  // namespace tarvo::test
