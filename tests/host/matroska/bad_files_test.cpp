// Matroska files that neither the kernel's container nor the companion library can read end the
// open as unrecognised media, and leave the player able to play. (Those with the Cues after the
// clusters, WebM, and a segment under an unknown ID, which ffmpeg reads whole, play through the
// library.)

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "host/matroska/matroska_files.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

struct BadFile {
  std::string name;
  std::filesystem::path path;
};

size_t Find(const std::vector<std::byte>& bytes, std::string_view pattern, size_t from = 0) {
  const auto found = std::ranges::search(bytes.begin() + from, bytes.end(),
                                         std::as_bytes(std::span(pattern)).begin(),
                                         std::as_bytes(std::span(pattern)).end());
  if (found.empty()) throw std::runtime_error("Not in the file");
  return static_cast<size_t>(found.begin() - bytes.begin());
}

// The Tracks element, whose ID comes first in the SeekHead.
size_t FindTracks(const std::vector<std::byte>& bytes) {
  constexpr std::string_view kTracksId = "\x16\x54\xAE\x6B";
  return Find(bytes, kTracksId, Find(bytes, kTracksId) + 1);
}

// A copy of `file`, patched.
std::filesystem::path Patched(const std::filesystem::path& file, const std::string& name,
                              const std::function<void(std::vector<std::byte>&)>& patch) {
  std::vector<std::byte> bytes = ReadBytes(file);
  patch(bytes);
  return WriteBytes(TempDir() / name, bytes);
}

void Overwrite(std::vector<std::byte>& bytes, size_t offset, std::string_view with) {
  std::ranges::copy(std::as_bytes(std::span(with)), bytes.begin() + offset);
}

std::vector<BadFile> BadFiles() {
  const Layout stereo = StereoLayout();
  const std::filesystem::path good = VorbisFile(stereo);
  return {
      {"another document type",
       Patched(good, "doctype.mkv",
               [](auto& bytes) { Overwrite(bytes, Find(bytes, "matroska"), "matrosky"); })},
      {"no EBML header", Patched(good, "header.mkv", [](auto& bytes) { bytes[0] = std::byte{0}; })},
      {"tracks turned into tags",
       Patched(good, "tracks.mkv",
               [](auto& bytes) { Overwrite(bytes, FindTracks(bytes), "\x12\x54\xC3\x67"); })},
      {"codec data cut off by the end of the file",
       Patched(good, "cut.mkv", [&](auto& bytes) { bytes.resize(Find(bytes, "\x63\xA2") + 200); })},
      {"a track that claims 550 GB",
       Patched(good, "huge.mkv",
               [](auto& bytes) {
                 // ffmpeg gives the one entry of Tracks a size field of 8 bytes.
                 const size_t entry = Find(bytes, "\xAE\x01", FindTracks(bytes));
                 Overwrite(bytes, entry + 2, std::string_view("\x00\x00\x80\x00\x00\x00\x00", 7));
               })},
  };
}

class MatroskaBadFilesTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(MatroskaBadFilesTest);

TEST_P(MatroskaBadFilesTest, AreUnrecognizedMediaAndTheNextFilePlays) {
  const Layout stereo = StereoLayout();
  for (const BadFile& file : BadFiles()) {
    SCOPED_TRACE(file.name);
    player_.Open(file.path);
    ExpectUnrecognizedMedia(player_);

    const TappedSound tapped = player_.PlayToEnd(VorbisFile(stereo));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    const Sound sound = tapped.ToSound();
    EXPECT_NEAR(sound.seconds(), 2, 0.05);
    EXPECT_NEAR(sound.Channel(1).ToneLevel(stereo.tones[1]), kToneAmplitude, 0.03);
  }
}

}  // namespace
}  // namespace tarvo::test
