// Vorbis in Matroska through the DLL: what a host processor sees, against ffmpeg's decoding of the
// same file through libvorbis.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "host/matroska/matroska_files.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Plays generated Vorbis files through a TestPlayer and judges the sound that the player's tap
// recorded. Plain playback goes through ExpectLikeLibvorbis, which compares sample by sample with
// a reference decoding. The seek tests have no such reference: they measure how much sound follows
// the tap's last reset and which tone it holds, since in the staircase file the pitch tells the
// second. They therefore wait for kEndOfStream before they read the tap.
constexpr int kRate = 44100;

// The channel of `sound` that carries the tone the loudest.
int ChannelOf(const Sound& sound, double hertz) {
  // Channel 0 stands until another is strictly louder, so a tie goes to the lower index.
  int loudest = 0;
  for (int channel = 1; channel < sound.channels; ++channel) {
    if (sound.Channel(channel).ToneLevel(hertz) > sound.Channel(loudest).ToneLevel(hertz)) {
      loudest = channel;
    }
  }
  return loudest;
}

// Each channel holds its own tone and, sample for sample, what libvorbis decodes for the channel
// that holds that tone.
void ExpectLikeLibvorbis(const TappedSound& tapped, const std::filesystem::path& file,
                         const std::vector<double>& tones) {
  // Fatal, because the loop below indexes `tones` by channel and the frame count is divided by the
  // channels. It ends this helper alone; a caller that loops over layouts goes on to the next one.
  ASSERT_EQ(tapped.channels, std::ssize(tones));
  EXPECT_EQ(tapped.sample_rate, kRate);
  const std::vector<int16_t> ours = tapped.Samples16();
  const std::vector<int16_t> reference = LibvorbisDecoding(file);
  // Without this floor, two empty decodings would agree with each other and pass.
  ASSERT_GT(reference.size(), 10'000u);
  EXPECT_EQ(ours.size(), reference.size());

  const Sound our_sound = tapped.ToSound();
  const Sound reference_sound = Sound::FromPcm16(reference, kRate, tapped.channels);
  const int channels = tapped.channels;
  // The size check above does not stop the test, so the comparison keeps to the frames that both
  // sides have.
  const size_t frames = std::min(ours.size(), reference.size()) / channels;
  for (int channel = 0; channel < channels; ++channel) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(ChannelOf(our_sound, tones[channel]), channel);
    // The reference may hold its channels in another order than the player, so the matching one is
    // found by its tone and not by its index.
    const int source = ChannelOf(reference_sound, tones[channel]);
    int largest = 0;
    for (size_t i = 0; i < frames; ++i) {
      // Both samples are promoted to int before the subtraction, so even 32767 against -32768
      // gives 65535 without overflow.
      largest = std::max(largest,
                         std::abs(ours[i * channels + channel] - reference[i * channels + source]));
    }
    EXPECT_LE(largest, 2);
  }
}

class MatroskaPlaybackTest : public testing::TestWithParam<Generation> {
 protected:
  // GoogleTest builds a new fixture for each test and generation, but the loops inside a test
  // reuse this one player. They thus also check that it can open another file after the last one.
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(MatroskaPlaybackTest);

TEST_P(MatroskaPlaybackTest, DecodesLikeLibvorbisInTheOrderOfTheChannelMask) {
  for (const Layout& layout : VorbisLayouts()) {
    SCOPED_TRACE(layout.name);
    const std::filesystem::path file = VorbisFile(layout);
    const TappedSound tapped = player_.PlayToEnd(file);
    // The match is exact in number and order, so an error, a stop or a repeated state in between
    // fails it too.
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ExpectLikeLibvorbis(tapped, file, layout.tones);
  }
}

TEST_P(MatroskaPlaybackTest, DecodesLacedBlocksLikeLibvorbis) {
  std::filesystem::path original;
  const std::filesystem::path file = LacedVorbisFile(&original);
  const TappedSound tapped = player_.PlayToEnd(file);
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  // The reference is decoded from the file handed back through `original`, while the player was
  // given the laced one.
  ExpectLikeLibvorbis(tapped, original, StereoLayout().tones);
}

TEST_P(MatroskaPlaybackTest, PlaysTheSoundBesideASubtitleTrack) {
  const std::filesystem::path file = SubtitledVorbisFile();
  const TappedSound tapped = player_.PlayToEnd(file);
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  ExpectLikeLibvorbis(tapped, file, StereoLayout().tones);
}

TEST_P(MatroskaPlaybackTest, ReportsTheDurationAndTheFormat) {
  for (const Layout& layout : {StereoLayout(), VorbisLayouts()[0]}) {
    SCOPED_TRACE(layout.name);
    player_.Open(VorbisFile(layout));
    ASSERT_TRUE(player_.WaitFor(kOpened));
    const MediaInfoBlock info = player_.GetMediaInfo();
    // Dividing by kSecond turns the duration into seconds; the files may miss two seconds by 10
    // ms.
    EXPECT_NEAR(static_cast<double>(info.duration) / kSecond, 2.0, 0.01);
    EXPECT_EQ(info.channels, layout.channels());
    EXPECT_EQ(info.sample_rate, kRate);
  }
}

TEST_P(MatroskaPlaybackTest, SeeksWhilePausedToTheSoundOfTheNewPosition) {
  const std::filesystem::path file = StaircaseVorbisFile(12);
  // Before the first cue, between two and exactly at one.
  for (const int64_t position : {3 * kSecond, 7'500 * kMillisecond, 10 * kSecond}) {
    SCOPED_TRACE(position);
    player_.Open(file);
    ASSERT_TRUE(player_.WaitFor(kOpened));
    player_.Seek(position);
    // The seek is answered while nothing plays yet, and with exactly the position asked for, not
    // with that of a nearby cue.
    EXPECT_EQ(player_.WaitFor(kPosition).value().value, position);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));

    const TappedSound tapped = player_.tap().sound();
    // A frame of 16-bit stereo has 4 bytes, so this is the number of seconds that arrived after
    // the seek's reset. For a seek to 7.5 s of the 12 it should be about 4.5.
    const double after_seek = (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate;
    const double expected = 12 - static_cast<double>(position) / kSecond;
    EXPECT_NEAR(after_seek, expected, 0.03);
    const Sound sound = tapped.ToSound().Last(after_seek);
    const int second = static_cast<int>(position / kSecond);
    // What is left of the second in which the seek lands. At 7.5 s, `second` is 7 and the rest is
    // 0.5 s, so 1800 Hz is expected from 0.05 to 0.45 s and 2000 Hz from 0.55 to 1.45 s. The
    // margins of 50 ms keep the change of tone out of both slices.
    const double rest_of_second = second + 1 - static_cast<double>(position) / kSecond;
    EXPECT_NEAR(sound.Slice(0.05, rest_of_second - 0.05).ToneLevel(400 + 200 * second),
                kToneAmplitude, 0.03);
    EXPECT_NEAR(sound.Slice(rest_of_second + 0.05, rest_of_second + 0.95)
                    .ToneLevel(400 + 200 * (second + 1)),
                kToneAmplitude, 0.03);
  }
}

TEST_P(MatroskaPlaybackTest, SeeksInALacedFile) {
  const std::filesystem::path file = LacedVorbisFile();
  // The length is measured by playing the file once, so that the rest after the seek is compared
  // with what this file really gives: a whole of 2.0 s would leave 0.766 s.
  const double whole = static_cast<double>(player_.PlayToEnd(file).frames()) / kRate;
  ASSERT_GT(whole, 1.9);
  player_.Open(file);
  ASSERT_TRUE(player_.WaitFor(kOpened));
  player_.Seek(1'234 * kMillisecond);
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));

  const TappedSound tapped = player_.tap().sound();
  const double after_seek = (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate;
  EXPECT_NEAR(after_seek, whole - 1.234, 0.01);
  EXPECT_NEAR(tapped.ToSound().Last(after_seek).Channel(1).ToneLevel(StereoLayout().tones[1]),
              kToneAmplitude, 0.03);
}

TEST_P(MatroskaPlaybackTest, PlaysARangeAndSeeksWhilePlaying) {
  const std::filesystem::path file = StaircaseVorbisFile(12);
  player_.Open(file, {.start = 6 * kSecond, .end = 8 * kSecond});
  ASSERT_TRUE(player_.PlayWhenOpened());
  EXPECT_EQ(player_.GetMediaInfo().duration, 2 * kSecond);
  // Lets enough of the range's start play for the slice up to 0.25 s, which is checked at the end.
  ASSERT_TRUE(player_.WaitForPosition(300 * kMillisecond));
  player_.Seek(kSecond);  // Within the range: the eighth second.
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));

  const TappedSound tapped = player_.tap().sound();
  const double after_seek = (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / kRate;
  EXPECT_NEAR(after_seek, 1, 0.05);
  // Positions count from the start of the range, so 1 s is second 7 of the file, whose tone is 400
  // + 200 * 7 = 1800 Hz. Before the seek it was second 6, at 1600 Hz.
  EXPECT_NEAR(tapped.ToSound().Last(after_seek).Slice(0.05, 0.9).ToneLevel(1800), kToneAmplitude,
              0.03);
  const Sound before = tapped.ToSound().Slice(0, tapped.bytes_before_last_reset / 4.0 / kRate);
  EXPECT_NEAR(before.Slice(0.05, 0.25).ToneLevel(1600), kToneAmplitude, 0.03);
}

}  // namespace
}  // namespace tarvo::test
