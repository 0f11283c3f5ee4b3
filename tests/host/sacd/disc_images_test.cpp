// SACD disc images played and listed through the DLL's exports.

#include <gmock/gmock.h>

#include "host/sacd/seeking.h"
#include "support/dsd/sacd_image.h"
#include "support/library.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Tones are modulated at 0.5 and come out scaled by 0.996, so the level to expect is 0.498.
constexpr double kLevel = 0.5 * 0.996;

// With `true` as the last argument, the tests here find one frequency in the first and the last
// channel alike. The DSD file tests leave it out and get a multiple of the frequency in each
// further channel.
DsdAudio Tone(int channels, double seconds, double hertz) {
  return ModulateTone(kDsd64, channels, seconds, hertz, 0.5, true);
}

// A stereo track of 0.6 s at 500 Hz and one of 1.2 s at 1 kHz; a 5.1 track of 0.6 s at 300 Hz.
SacdImageSpec Album(int sector_size, bool dst) {
  // Length, pitch and channel count together tell which track was played: 500 Hz and 300 Hz both
  // last 0.6 s but differ in channels. The second stereo track has an empty title, which has to be
  // listed as such.
  return {.sector_size = sector_size,
          .album_title = "Songs",
          .album_artist = "Singer",
          .areas = {{.dst = dst,
                     .character_set = 5,
                     .tracks = {{Tone(2, 0.6, 500), Encoded("第一乐章", "GB2312")},
                                {Tone(2, 1.2, 1000), ""}}},
                    {.channels = 6,
                     .loudspeaker_config = 4,
                     .dst = dst,
                     .character_set = 3,
                     .tracks = {{Tone(6, 0.6, 300), Encoded("さくら", "SHIFT_JIS")}}}}};
}

struct Image {
  std::string name;
  std::filesystem::path path;
};

// All four images hold the same album, so one set of expectations serves every sector size and
// coding.
std::vector<Image> Images() {
  return {{"2048 plain", WriteBytes(TempDir() / "album.iso", MakeSacdImage(Album(2048, false)))},
          {"2064 plain", WriteBytes(TempDir() / "ALBUM.DAT", MakeSacdImage(Album(2064, false)))},
          {"2048 dst", WriteBytes(TempDir() / "dst.iso", MakeSacdImage(Album(2048, true)))},
          {"2064 dst", WriteBytes(TempDir() / "raw-dst.iso", MakeSacdImage(Album(2064, true)))}};
}

class TrackList : public HostObject<ITrackInfoReceiver> {
 public:
  struct Entry {
    int track;
    int64_t duration;
    std::wstring title, album_title, album_artist;
  };
  // Building an Entry copies the strings, so nothing here depends on the caller's buffers after
  // the return. None of the three may be null, since each initializes a std::wstring; a missing
  // title must come as an empty string.
  void __stdcall ReceiveTrack(int track, int64_t duration, const wchar_t* title,
                              const wchar_t* album_title, const wchar_t* album_artist) override {
    entries.push_back({track, duration, title, album_title, album_artist});
  }
  std::vector<Entry> entries;
};

class DiscImagesTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(DiscImagesTest);

TEST_P(DiscImagesTest, PlayTheirTracks) {
  // Selections count from 0 through both areas: 0 and 1 are the stereo tracks, 2 is the 5.1 track.
  // So the second generation must give six channels at 300 Hz, the first two channels at 500 Hz.
  const bool second = GetParam() == Generation::kSecond;
  for (const Image& image : Images()) {
    SCOPED_TRACE(image.name);
    // The first generation plays the first track; the second the one it asks for.
    ASSERT_TRUE(player_.OpenPath(image.path.wstring(), {.sacd_selection = second ? 2 : 0}));
    const Sound sound = player_.PlayToEnd().ToSound();
    // One player goes through all the images, and the match is exact, so the list must hold the
    // events of the latest image alone.
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ASSERT_EQ(sound.channels, second ? 6 : 2);
    EXPECT_NEAR(sound.seconds(), 0.6, 0.001);
    const double hertz = second ? 300 : 500;
    EXPECT_NEAR(sound.Channel(0).ToneLevel(hertz), kLevel, 0.005);
    EXPECT_NEAR(sound.Channel(sound.channels - 1).ToneLevel(hertz), kLevel, 0.005);
  }
}

// The second generation, which can choose a track other than the first.
TEST(DiscImageSeekTest, SeekWithinATrack) {
  TestPlayer player_(Generation::kSecond);
  for (const Image& image : Images()) {
    SCOPED_TRACE(image.name);
    ASSERT_TRUE(player_.OpenPath(image.path.wstring(), {.sacd_selection = 1}));
    // The track lasts 1.2 s and the seek goes to 0.6 s, which leaves 0.6 s. The 0.1 s heard before
    // the seek must not be counted.
    const Sound sound = PlayAndSeek(player_, 100 * kMillisecond, 600 * kMillisecond);
    // From the sector before the time: at most one frame early.
    EXPECT_NEAR(sound.seconds(), 0.6, 0.03);
    EXPECT_NEAR(sound.Slice(0.1, 0.5).ToneLevel(1000), kLevel, 0.01);
  }
}

TEST_P(DiscImagesTest, CutShortImagesEndWhereTheirSoundDoes) {
  SacdImageSpec spec = Album(2048, true);
  // With the 5.1 area gone, the image ends in the 1 kHz stereo track, so that is the track the cut
  // shortens.
  spec.areas.resize(1);
  std::vector<std::byte> bytes = MakeSacdImage(spec);
  // Some 40 of the last track's sectors.
  bytes.resize(bytes.size() - 40 * 2048);
  const auto path = WriteBytes(TempDir() / "cut.iso", bytes);
  const bool second = GetParam() == Generation::kSecond;
  ASSERT_TRUE(player_.OpenPath(path.wstring(), {.sacd_selection = second ? 1 : 0}));
  const Sound sound = player_.PlayToEnd().ToSound();
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  if (second) {
    EXPECT_GT(sound.seconds(), 0.6);
    EXPECT_LT(sound.seconds(), 1.1);
    // The tone is measured from 0.2 to 0.1 s before the end, wherever that falls, so a stretch of
    // silence standing in for the lost sectors would fail.
    EXPECT_NEAR(sound.Slice(sound.seconds() - 0.2, sound.seconds() - 0.1).ToneLevel(1000), kLevel,
                0.01);
  } else {
    // The first track lies before the cut and must play in full.
    EXPECT_NEAR(sound.seconds(), 0.6, 0.001);
  }
}

TEST_P(DiscImagesTest, BrokenImagesDoNotOpen) {
  std::vector<std::byte> bytes = MakeSacdImage(Album(2048, false));
  // This is the first byte of sector 510, where the master table of contents of a SACD starts. The
  // offset, 1,044,480, is right only for an image with 2048-byte sectors.
  bytes[510 * 2048] = std::byte{'X'};
  const auto path = WriteBytes(TempDir() / "broken.iso", bytes);
  // The image file opens; the disc in it does not.
  ASSERT_TRUE(player_.OpenPath(path.wstring()));
  ExpectUnrecognizedMedia(player_);
}

TEST(DiscTrackInfoTest, ListsDurationsAndTitles) {
  const auto list = [](const std::filesystem::path& path, TrackList* receiver) {
    return kGetCDTrackInfo.From(PlayerLibrary())(path.wstring().c_str(), receiver);
  };
  for (const Image& image : Images()) {
    SCOPED_TRACE(image.name);
    // Entries pile up in a receiver, so each image gets a new one.
    const auto tracks = MakeHostObject<TrackList>();
    ASSERT_TRUE(list(image.path, tracks.get()));
    ASSERT_EQ(tracks->entries.size(), 3u);
    // Durations are in units of 100 ns, so 0.6 s is 6,000,000. The numbering runs on from the
    // stereo area into the 5.1 one, which makes the Japanese title track 2.
    const std::vector<std::pair<int64_t, std::wstring>> expected = {
        {6'000'000, L"第一乐章"}, {12'000'000, L""}, {6'000'000, L"さくら"}};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(tracks->entries[i].track, static_cast<int>(i));
      EXPECT_NEAR(tracks->entries[i].duration, expected[i].first, 1);
      EXPECT_EQ(tracks->entries[i].title, expected[i].second);
      EXPECT_EQ(tracks->entries[i].album_title, L"Songs");
      EXPECT_EQ(tracks->entries[i].album_artist, L"Singer");
    }
    // Without a receiver the call still tells whether the file is a disc.
    EXPECT_TRUE(list(image.path, nullptr));
  }
  const auto tracks = MakeHostObject<TrackList>();
  const auto dsf =
      WriteBytes(TempDir() / "not-a-disc.dsf", MakeDsf(DsdSilence(kDsd64, 2, 0.2), false));
  EXPECT_FALSE(list(dsf, tracks.get()));
  EXPECT_FALSE(list(TempDir() / "missing.iso", tracks.get()));
  // Neither the sound file that is no disc nor the missing one may report a track before failing.
  EXPECT_TRUE(tracks->entries.empty());
}

}  // namespace
}  // namespace tarvo::test
