// DSF and DSDIFF files played through the DLL, against what ffmpeg makes of the same files.

#include <gmock/gmock.h>

#include "host/sacd/seeking.h"
#include "support/dsd/dsd_audio.h"
#include "support/library.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr double kLevel = 0.5 * 0.996;  // The converter's scale.

struct DsdFile {
  std::string name;
  std::filesystem::path path;
};

// Stereo, 1 kHz on the left and 2 kHz on the right.
std::vector<DsdFile> StereoFiles(double seconds) {
  // Each further channel gets the next multiple of the frequency, which makes swapped channels
  // show. All three files carry this same audio and differ only in container and bit order.
  const DsdAudio audio = ModulateTone(kDsd64, 2, seconds, 1000, 0.5);
  return {{"dsf lsb first", WriteBytes(TempDir() / "lsb.dsf", MakeDsf(audio, true))},
          {"dsf msb first", WriteBytes(TempDir() / "msb.dsf", MakeDsf(audio, false))},
          {"dsdiff", WriteBytes(TempDir() / "plain.dff", MakeDsdiff(audio))}};
}

// Googletest builds the fixture anew for each test, but inside a test one player opens file after
// file, so these tests also cover reopening.
class DsdFilesTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(DsdFilesTest);

TEST_P(DsdFilesTest, PlayToTheEndAsFfmpegHearsThem) {
  // Whole frames: a DSDIFF track is cut to them.
  for (const DsdFile& file : StereoFiles(1.6)) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    const Sound sound = tapped.ToSound();
    EXPECT_EQ(sound.rate, 44100);
    ASSERT_EQ(sound.channels, 2);
    // 1.6 s is exactly 120 frames of 1/75 s, so cutting to whole frames takes nothing away and the
    // three files share one length.
    EXPECT_NEAR(sound.seconds(), 1.6, 0.001);
    EXPECT_NEAR(sound.Channel(0).ToneLevel(1000), kLevel, 0.005);
    EXPECT_NEAR(sound.Channel(1).ToneLevel(2000), kLevel, 0.005);
    // The right channel's tone must be absent from the left: 0.001 is some 54 dB below the 0.498
    // it has in its own channel.
    EXPECT_LT(sound.Channel(0).ToneLevel(2000), 0.001);

    const std::vector<float> reference = FfmpegPcm(file.path, 2);
    const Sound theirs{.rate = 44100, .channels = 2, .samples = reference};
    EXPECT_NEAR(theirs.seconds(), sound.seconds(), 0.01);
    // Levels are compared as a ratio, where 0 dB means equal and 0.5 dB is about 6 percent. The
    // two converters need not agree sample for sample.
    EXPECT_NEAR(Decibels(sound.Channel(0).ToneLevel(1000) / theirs.Channel(0).ToneLevel(1000)), 0,
                0.5);
    EXPECT_NEAR(Decibels(sound.Channel(1).ToneLevel(2000) / theirs.Channel(1).ToneLevel(2000)), 0,
                0.5);
  }
}

TEST_P(DsdFilesTest, SeekGoesOnFromTheNewTime) {
  for (const DsdFile& file : StereoFiles(3.0)) {
    SCOPED_TRACE(file.name);
    player_.Open(file.path);
    // Of 3 s, the seek to 2 s leaves 1 s. Had the 0.2 s played before it been kept, the sound
    // would last 1.2 s and fail.
    const Sound sound = PlayAndSeek(player_, 200 * kMillisecond, 2 * kSecond);
    EXPECT_NEAR(sound.seconds(), 1.0, 0.03);
    EXPECT_NEAR(sound.Slice(0.1, 0.9).Channel(0).ToneLevel(1000), kLevel, 0.01);
  }
}

TEST_P(DsdFilesTest, MonoAndSixChannelFilesPlay) {
  for (const int channels : {1, 6}) {
    SCOPED_TRACE(channels);
    const DsdAudio audio = ModulateTone(kDsd64, channels, 1.0, 500, 0.5);
    const auto path =
        WriteBytes(TempDir() / ("c" + std::to_string(channels) + ".dsf"), MakeDsf(audio, true));
    const Sound sound = player_.PlayToEnd(path).ToSound();
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ASSERT_EQ(sound.channels, channels);
    EXPECT_NEAR(sound.seconds(), 1.0, 0.005);
    // Channel n, counted from 1, carries n times 500 Hz: the mono file is checked at 500 Hz, the
    // last of six channels at 3000 Hz. A wrong channel order would put another tone there.
    EXPECT_NEAR(sound.Channel(channels - 1).ToneLevel(500.0 * channels), kLevel, 0.005);
  }
}

TEST_P(DsdFilesTest, FullPositiveInputPlaysPositiveAtEveryRate) {
  for (const int multiple : {1, 2, 4, 8}) {
    SCOPED_TRACE(multiple);
    // Every bit is a one, the highest level DSD can express. The size is that of 0.2 s: two
    // channels, eight bits to a byte, a fifth of a second, or 141,120 bytes at DSD64.
    const DsdAudio ones{.rate = kDsd64 * multiple,
                        .channels = 2,
                        .bytes = std::vector<uint8_t>(2 * kDsd64 * multiple / 8 / 5, 0xFF)};
    const auto path =
        WriteBytes(TempDir() / ("ones" + std::to_string(multiple) + ".dsf"), MakeDsf(ones, false));
    const Sound sound = player_.PlayToEnd(path).ToSound();
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(sound.seconds(), 0.2, 0.005);
    for (const int channel : {0, 1}) {
      const Sound middle = sound.Slice(0.05, 0.15).Channel(channel);
      // The lowest and the highest sample must both be near 0.996, so the level has to be steady
      // and of the right sign. The first and last 0.05 s are left out, where the signal starts and
      // stops.
      EXPECT_NEAR(*std::ranges::min_element(middle.samples), 0.996, 0.002);
      EXPECT_NEAR(*std::ranges::max_element(middle.samples), 0.996, 0.002);
    }
  }
}

// 0.01 s of DSD128, less than one frame of 1/75 s.
TEST_P(DsdFilesTest, FilesShorterThanOneFramePlayWhatTheyHold) {
  DsdAudio audio = ModulateTone(2 * kDsd64, 2, 0.01, 1000, 0.5);
  // Guards the premise of the test: about 14,112 bytes of sound against 18,816 in a whole frame.
  ASSERT_LT(audio.bytes.size(), audio.frame_bytes());
  std::vector<TappedSound> played;
  for (auto [name, bytes] :
       {std::pair{"dsf", MakeDsf(audio, true)}, {"dsdiff", MakeDsdiff(audio)}}) {
    SCOPED_TRACE(name);
    played.push_back(
        player_.PlayToEnd(WriteBytes(TempDir() / (std::string("short.") + name), bytes)));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    // Padding to a whole frame would give 0.0133 s, and dropping the unfinished frame would give
    // nothing.
    EXPECT_NEAR(played.back().ToSound().seconds(), 0.01, 0.0005);
    EXPECT_NEAR(player_.GetMediaInfo().duration, 100'000, 1);
  }
  // The first entry is the DSF file, the second the DSDIFF one; the container must make no
  // difference to a single byte. Comparing inside EXPECT_TRUE keeps a failure from printing both
  // buffers.
  EXPECT_TRUE(played[0].bytes == played[1].bytes);
}

TEST_P(DsdFilesTest, CutShortFilesEndWhereTheirSoundDoes) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 2.0, 1000, 0.5);
  for (auto [name, bytes] :
       {std::pair{"dsf", MakeDsf(audio, true)}, {"dsdiff", MakeDsdiff(audio)}}) {
    SCOPED_TRACE(name);
    // The headers stay as written for 2 s, so the player has to go by the data that is there. The
    // tolerance below leaves room for the headers' share of the bytes.
    bytes.resize(bytes.size() / 2);
    const auto path = WriteBytes(TempDir() / (std::string("cut.") + name), bytes);
    const Sound sound = player_.PlayToEnd(path).ToSound();
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_NEAR(sound.seconds(), 1.0, 0.05);
    EXPECT_NEAR(sound.Slice(0.1, 0.9).Channel(0).ToneLevel(1000), kLevel, 0.01);
  }
}

TEST_P(DsdFilesTest, BrokenHeadersAreUnrecognized) {
  std::vector<std::byte> dsf = MakeDsf(DsdSilence(kDsd64, 2, 0.5), false);
  // In a DSF file the rate lies 28 bytes into the format chunk, which follows a 28-byte DSD chunk:
  // 28 + 28 = 56.
  dsf[56] = dsf[57] = dsf[58] = dsf[59] = std::byte{0};  // No sample rate.
  player_.Open(WriteBytes(TempDir() / "no-rate.dsf", dsf));
  ExpectUnrecognizedMedia(player_);
  std::vector<std::byte> dsdiff = MakeDsdiff(DsdSilence(kDsd64, 2, 0.5));
  // The form header takes 16 bytes, the version chunk 16 and the property chunk's own header 12,
  // so the property type starts at 44.
  dsdiff[44] = std::byte{'X'};  // A property chunk not of sound ("SND ").
  dsdiff.resize(200);
  player_.Open(WriteBytes(TempDir() / "broken.dff", dsdiff));
  ExpectUnrecognizedMedia(player_);
}

TEST(DsdMediaInfoTest, ExportTellsTheFormatAndDuration) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 0.7, 1000, 0.5);
  const auto path = WriteBytes(TempDir() / "info.dsf", MakeDsf(audio, false));
  int64_t duration = 0;
  int bit_rate = 0, tracks = 0, rate = 0, channels = 0, bits = 0;
  // Results that are not wanted are passed as null. The temporary stream lives until the end of
  // this statement, which covers the whole call.
  ASSERT_TRUE(kGetInstantMediaInfo.From(PlayerLibrary())(
      HostStream::FromFile(path).get(), &duration, &bit_rate, nullptr, &tracks, &rate, &channels,
      &bits, nullptr, nullptr));
  // 0.7 s is 7,000,000 units of 100 ns.
  EXPECT_NEAR(duration, audio.seconds() * 10'000'000, 1);
  EXPECT_EQ(tracks, 1);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 32);
  // The bit rate is that of the DSD in the file, both channels together, while the rate and bits
  // above describe the PCM that comes out.
  EXPECT_NEAR(bit_rate, 2 * kDsd64, kDsd64 / 100);
}

}  // namespace
}  // namespace tarvo::test
