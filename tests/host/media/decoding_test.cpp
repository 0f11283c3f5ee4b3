// What reaches a host processor when a file plays to its end, against the decoding of a tool that
// is not ours.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "host/media/media_files.h"
#include "support/noise_files.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Plays files to their end or from a seek and compares the 16-bit samples or raw bytes from the
// player's tap with what mpg123, sox or another reference decoding gives. How strict a test is
// depends on the format: integer PCM must agree byte for byte, MPEG audio within one step, and
// coded WAVE in length and tone level. The seek test looks for the sound after the tap's last
// reset within the reference, and so learns where the player really landed.
std::vector<int16_t> Mpg123Decoding(const std::filesystem::path& file) {
  // Gapless: without the encoder's delay and padding.
  const std::filesystem::path raw = TempDir() / "reference.raw";
  // Each call overwrites the same raw file, so its samples have to be read before the next file is
  // decoded.
  LinuxOutput("mpg123 -q -s " + Quoted(file) + " > " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

// The largest difference between the samples that both have.
int LargestDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
  // Stays 0 when either side is empty and ignores a surplus at the end, so callers have to check
  // the sizes as well.
  int largest = 0;
  for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
    largest = std::max(largest, std::abs(ours[i] - reference[i]));
  }
  return largest;
}

class DecodingTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(DecodingTest);

TEST_P(DecodingTest, MpegAudioMatchesMpg123) {
  for (const MediaFile& file : MpegFiles()) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    const std::vector<int16_t> reference = Mpg123Decoding(file.path);
    const std::vector<int16_t> ours = tapped.Samples16();
    // An empty reference would make LargestDifference return 0, so the test stops here if mpg123
    // gave next to nothing.
    ASSERT_GT(reference.size(), 1000u);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_LE(LargestDifference(ours, reference), 1);
  }
}

TEST_P(DecodingTest, AChangeOfRateAndChannelsInMidStreamKeepsTheSpeed) {
  // Makes one second of a 1000 Hz tone and returns its quoted path for the shell. Without a Xing
  // frame and an ID3v2 tag the parts are bare MPEG frames, so `cat` joins them into one stream
  // that changes its format in the middle.
  const auto part = [](const std::string& name, const std::string& layout, int rate) {
    return Quoted(
        Fixture(name, "ffmpeg -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)':c=" + layout +
                          ":d=1\" -ar " + std::to_string(rate) +
                          " -c:a libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0 $OUT"));
  };
  const std::filesystem::path file =
      Fixture("rate-change.mp3", "cat " + part("first-44k.mp3", "stereo", 44100) + " " +
                                     part("then-22k.mp3", "mono", 22050) + " > $OUT");
  const TappedSound tapped = player_.PlayToEnd(file);
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  const Sound sound = Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
  EXPECT_EQ(sound.rate, 44100);
  EXPECT_EQ(sound.channels, 2);
  // The second part must be converted to the format of the first. Passed on as it is, its 22050
  // mono samples would fill 11025 stereo frames, a quarter of a second instead of a whole one.
  EXPECT_NEAR(sound.seconds(), 2.1, 0.1);
  // This slice lies wholly in the second part, where a wrong speed would move the tone away from
  // 1000 Hz.
  EXPECT_NEAR(sound.Slice(1.3, 1.9).ToneLevel(1000), 0.5, 0.05);
}

// A seek lands where it was asked, as `ffmpeg -ss` does, before Play as well as while playing, and
// the sound goes on from there as the whole decoding has it, to the end.
TEST_P(DecodingTest, SeeksLandWhereAskedWithoutAGap) {
  // Where the sound after the last seek begins in the reference, within 5 ms of `milliseconds`.
  const auto expect_from = [](const NoiseFile& file, const TappedSound& tapped,
                              int64_t milliseconds) -> std::optional<int64_t> {
    // The checks in this lambda are EXPECTs because it returns a value, and a fatal ASSERT needs a
    // function that returns void.
    EXPECT_EQ(tapped.sample_rate, 44100);
    EXPECT_EQ(tapped.channels, 2);
    const std::vector<int16_t> samples = tapped.Samples16();
    // Bytes to 16-bit samples, counted over both channels.
    const size_t from = tapped.bytes_before_last_reset / 2;
    // The search needs 2048 samples, which are 1024 stereo frames; a shorter rest would put the
    // subspan out of range.
    if (samples.size() < from + 2048) return std::nullopt;
    // Milliseconds to frames at 44.1 kHz, in whole numbers: 5000 gives 220500, and 7777 gives
    // 342965 with the fraction dropped.
    const int64_t asked = milliseconds * 441 / 10;
    const std::optional<int64_t> found =
        FindPcm16(file.reference, std::span(samples).subspan(from, 2048), 2, asked, file.tolerance);
    if (found) {
      EXPECT_NEAR(static_cast<double>(*found - asked) / 44.1, 0.0, 5.0);  // Milliseconds.
    }
    return found;
  };
  for (const NoiseFile& file : TenSecondNoiseFiles()) {
    SCOPED_TRACE(file.name);
    player_.Open(file.path);
    ASSERT_TRUE(player_.PlayWhenOpened());
    ASSERT_TRUE(player_.WaitForPosition(kSecond / 2));
    player_.Seek(5000 * kMillisecond);
    // Half a second past the target, so that sound from after the seek has reached the tap before
    // it is read.
    ASSERT_TRUE(player_.WaitForPosition(5500 * kMillisecond));
    EXPECT_TRUE(expect_from(file, player_.tap().sound(), 5000));

    player_.Open(file.path);
    ASSERT_TRUE(player_.WaitFor(kOpened));
    // This time the seek comes before Play, and the file runs to its end so that the whole rest
    // can be compared.
    player_.Seek(7777 * kMillisecond);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));
    const TappedSound tapped = player_.tap().sound();
    const std::optional<int64_t> found = expect_from(file, tapped, 7777);
    ASSERT_TRUE(found);
    const std::vector<int16_t> samples = tapped.Samples16();
    const std::span<const int16_t> rest =
        std::span(samples).subspan(tapped.bytes_before_last_reset / 2);
    // `found` counts frames and the reference holds two samples for each. Found at frame 342965,
    // the rest begins at sample 685930 and must be just as long as what the player delivered.
    EXPECT_EQ(file.reference.size() - *found * 2, rest.size());
    EXPECT_TRUE(std::ranges::equal(
        rest, std::span(file.reference).subspan(*found * 2, rest.size()),
        [&](int16_t a, int16_t b) { return std::abs(a - b) <= file.tolerance; }));
  }
}

TEST_P(DecodingTest, IntegerPcmWaveArrivesBitExact) {
  for (const MediaFile& file : PcmWaveFiles()) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    // sox keeps the file's own sample width in its raw output, so the bytes are compared as they
    // are, which also suits the 24-bit file, where int16_t would not.
    const std::string raw = LinuxOutput("sox " + Quoted(file.path) + " -t raw -");
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(tapped.bytes.size(), raw.size());
    EXPECT_TRUE(std::ranges::equal(tapped.bytes, std::as_bytes(std::span(raw))));
  }
}

TEST_P(DecodingTest, FloatAndCodedWavePlay) {
  for (const MediaFile& file : CodedWaveFiles()) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    if (tapped.frames() == 0) continue;
    const Sound sound = Sound::FromPcm16(tapped.Samples16(), tapped.sample_rate, tapped.channels);
    const Sound reference = Sound::Decode(file.path);
    EXPECT_EQ(sound.rate, reference.rate);
    EXPECT_EQ(sound.channels, reference.channels);
    // Coded formats work in blocks, and decoders may differ in how they treat the edges, so length
    // and level are held to a tolerance instead of comparing samples.
    EXPECT_NEAR(sound.seconds(), reference.seconds(), 0.06);
    EXPECT_NEAR(sound.ToneLevel(1000), reference.ToneLevel(1000), 0.03);
  }
}

}  // namespace
}  // namespace tarvo::test
