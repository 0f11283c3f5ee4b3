// DST-coded DSDIFF files: our test encoder's files, vouched for by ffmpeg, played through the DLL.

#include <gmock/gmock.h>

#include "host/sacd/seeking.h"
#include "support/dsd/dsd_audio.h"
#include "support/dsd/dst_encoder.h"
#include "support/library.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// Frame by frame: Rice-coded coefficients and tables by each method, plain ones, half probability
// and long and short filters. ffmpeg 5.1 turns a plain frame inside a DST stream into unrelated
// sound, so the files that it vouches for have none; our decoder is shown them below.
const std::vector<DstOptions> kCodedFrames = {
    {},
    {.coded_filters = false},
    {.coded_tables = false},
    {.method = 0},
    {.method = 1},
    {.method = 2},
    {.coded_filters = false, .coded_tables = false, .half_probability = true},
    {.order = 128},
    {.order = 8},
};
// The plain frame goes in at index 3, between coded ones, so the decoder has to pass from coded to
// plain and back. The shared list stays as it is, since ffmpeg's test needs it without plain
// frames.
std::vector<DstOptions> WithPlainFrame() {
  std::vector<DstOptions> frames = kCodedFrames;
  frames.insert(frames.begin() + 3, {.plain = true});
  return frames;
}

// The same audio in two files, uncompressed and DST-coded. DST is lossless, so whatever decodes
// both must give identical sound.
struct Twins {
  DsdAudio audio;
  std::filesystem::path plain;
  std::filesystem::path dst;
};

// The file names depend on `name` alone, so a repeated name replaces the earlier files, as happens
// to the stereo pair in PlaysBitForBitAsThePlainTwin. By default a plain frame is among the coded
// ones; what ffmpeg is to read must be given kCodedFrames.
Twins MakeTwins(int channels, double seconds, bool index, const std::string& name,
                const std::vector<DstOptions>& frames = WithPlainFrame()) {
  Twins twins{.audio = ModulateTone(kDsd64, channels, seconds, 1000, 0.5)};
  twins.plain = WriteBytes(TempDir() / (name + "-plain.dff"), MakeDsdiff(twins.audio));
  twins.dst = WriteBytes(
      TempDir() / (name + "-dst.dff"),
      MakeDsdiff(twins.audio, {.dst_frames = EncodeDst(twins.audio, frames), .dst_index = index}));
  return twins;
}

TEST(DstFilesTest, FfmpegDecodesTheEncodersFilesAsTheirPlainTwins) {
  for (const int channels : {2, 6}) {
    SCOPED_TRACE(channels);
    const Twins twins =
        MakeTwins(channels, 0.4, false, "ffmpeg" + std::to_string(channels), kCodedFrames);
    // The coded file must be under three quarters of the plain one's size, which shows that the
    // encoder really compressed and did not just store the bits.
    EXPECT_LT(std::filesystem::file_size(twins.dst),
              std::filesystem::file_size(twins.plain) * 3 / 4);
    const std::vector<float> plain = FfmpegPcm(twins.plain, channels);
    const std::vector<float> dst = FfmpegPcm(twins.dst, channels);
    // Two failed decodes would yield two empty, equal vectors. In stereo, 0.4 s gives some 35,000
    // samples, well above this floor.
    ASSERT_GT(plain.size(), 10000u);
    EXPECT_EQ(dst.size(), plain.size());
    EXPECT_TRUE(dst == plain);
  }
}

class DstPlaybackTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(DstPlaybackTest);

TEST_P(DstPlaybackTest, PlaysBitForBitAsThePlainTwin) {
  for (const auto& [channels, index] : {std::pair{2, true}, {2, false}, {6, true}}) {
    SCOPED_TRACE(std::to_string(channels) + (index ? " with index" : " without index"));
    const Twins twins = MakeTwins(channels, 0.5, index, "play" + std::to_string(channels));
    const TappedSound plain = player_.PlayToEnd(twins.plain);
    const TappedSound dst = player_.PlayToEnd(twins.dst);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_EQ(dst.channels, channels);
    // Keeps two empty or broken-off playbacks from passing as equal; 0.5 s at 44.1 kHz is about
    // 22,000 frames.
    ASSERT_GT(plain.frames(), 20000u);
    EXPECT_EQ(dst.bytes.size(), plain.bytes.size());
    EXPECT_TRUE(dst.bytes == plain.bytes);
  }
}

TEST_P(DstPlaybackTest, ADamagedFrameIsOneFrameOfSilence) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 0.5, 1000, 0.5);
  std::vector<std::vector<uint8_t>> frames = EncodeDst(audio, kCodedFrames);
  constexpr size_t kDamaged = 12;
  // Ten bytes are too few for the frame's content, yet the frame keeps its place, so those after
  // it must still land at their own times.
  frames[kDamaged].resize(10);
  DsdAudio silenced = audio;
  // The same frame is overwritten in the plain copy. In stereo DSD64 a frame is 9,408 bytes, so
  // the pattern starts at byte 112,896. 0xAA has as many ones as zeros and so averages to silence.
  std::fill_n(silenced.bytes.begin() + kDamaged * audio.frame_bytes(), audio.frame_bytes(), 0xAA);
  const TappedSound expected =
      player_.PlayToEnd(WriteBytes(TempDir() / "silenced.dff", MakeDsdiff(silenced)));
  const TappedSound damaged = player_.PlayToEnd(
      WriteBytes(TempDir() / "damaged.dff", MakeDsdiff(audio, {.dst_frames = frames})));
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  ASSERT_GT(expected.frames(), 20000u);
  // Equality to the byte asks for more than quiet: the decoder must put in this same silent
  // pattern and leave the neighbouring frames untouched.
  EXPECT_TRUE(damaged.bytes == expected.bytes);
}

TEST_P(DstPlaybackTest, SeeksWithAndWithoutIndexDropTheFramesInFlight) {
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index);
    // Long enough that the splitter is far from the end when the seek comes.
    const Twins twins = MakeTwins(2, 6.0, index, index ? "indexed" : "unindexed", {{.order = 12}});
    player_.Open(twins.dst);
    // The seek to 5 s of 6 leaves 1 s, with or without an index to find the frame by.
    const Sound sound = PlayAndSeek(player_, 300 * kMillisecond, 5 * kSecond);
    // Seven frames in flight would be 93 ms more.
    EXPECT_NEAR(sound.seconds(), 1.0, 0.03);
    EXPECT_NEAR(sound.Slice(0.1, 0.9).Channel(0).ToneLevel(1000), 0.498, 0.01);
  }
}

TEST_P(DstPlaybackTest, AFrameCountBeyondTheFileCountsTheFramesThere) {
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index);
    const Twins twins = MakeTwins(2, 1.0, index, index ? "count-indexed" : "count", kCodedFrames);
    std::vector<std::byte> bytes = ReadBytes(twins.dst);
    // The length of 4 leaves out the literal's closing zero, which the file need not have after
    // the name. The assertion that follows matters, as an empty result would send the fill below
    // past the end.
    const auto frte = std::ranges::search(bytes, std::as_bytes(std::span("FRTE", 4)));
    ASSERT_FALSE(frte.empty());
    // The frame count follows the chunk's 12-byte header.
    std::fill_n(frte.begin() + 12, 4, std::byte{0xFF});
    const auto path = WriteBytes(TempDir() / "count.dff", bytes);

    int64_t duration = 0;
    ASSERT_TRUE(kGetInstantMediaInfo.From(PlayerLibrary())(
        HostStream::FromFile(path).get(), &duration, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr));
    // The damaged count claims 4,294,967,295 frames, but the file holds 75, which at 75 a second
    // make exactly 1 s. The export and the player must both count those.
    EXPECT_EQ(duration, 10'000'000);
    const TappedSound sound = player_.PlayToEnd(path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    // Read before the next line, which opens the plain twin in the same player.
    EXPECT_EQ(player_.GetMediaInfo().duration, 10'000'000);
    EXPECT_TRUE(sound.bytes == player_.PlayToEnd(twins.plain).bytes);
  }
}

TEST_P(DstPlaybackTest, AFileWithMarkersPlaysItsFirstTrack) {
  const DsdAudio audio = ModulateTone(kDsd64, 2, 2.0, 1000, 0.5);
  const auto path = WriteBytes(TempDir() / "marked.dff",
                               MakeDsdiff(audio, {.markers = {{0, 0}, {0.8, 0}, {1.6, 0}},
                                                  .dst_frames = EncodeDst(audio, kCodedFrames),
                                                  .dst_index = true}));
  // No track is asked for, so playback must take the first and stop at the second marker, 0.8 s
  // in, although the sound goes on to 2 s.
  const Sound sound = player_.PlayToEnd(path).ToSound();
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_NEAR(sound.seconds(), 0.8, 0.01);
}

}  // namespace
}  // namespace tarvo::test
