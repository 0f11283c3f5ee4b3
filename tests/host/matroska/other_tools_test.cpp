// Matroska and WebM as other tools write them by default, with the Cues after the clusters, which
// the kernel's own container refuses and the companion library plays: decoded against ffmpeg, and
// sought.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/matroska/matroska_files.h"
#include "support/sound.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr int kRate = 44100;
constexpr int kSeconds = 4;

// The tone of the n-th second is at 400 + 200 n Hz on both sides.
std::filesystem::path StaircaseWave() {
  return Fixture("staircase-4s.wav",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(400+200*floor(t))*t)':"
                 "c=stereo:s=44100:d=" +
                     std::to_string(kSeconds) + "\" -c:a pcm_s16le $OUT");
}

double StepHertz(int second) { return 400 + 200 * second; }

struct ToolFile {
  std::string name;
  std::filesystem::path path;
  bool lossless;
};

std::vector<ToolFile> ToolFiles() {
  const std::string source = Quoted(StaircaseWave());
  const std::filesystem::path ogg =
      Fixture("staircase.ogg", "ffmpeg -v error -i " + source + " -c:a libvorbis $OUT");
  const std::filesystem::path flac =
      Fixture("staircase.flac", "ffmpeg -v error -i " + source + " -c:a flac $OUT");
  return {
      {"ffmpeg libvorbis",
       Fixture("ffmpeg-vorbis.mka", "ffmpeg -v error -i " + source + " -c:a libvorbis $OUT"),
       false},
      {"ffmpeg flac",
       Fixture("ffmpeg-flac.mka", "ffmpeg -v error -i " + source + " -c:a flac $OUT"), true},
      {"mkvmerge ogg", Fixture("mkvmerge-vorbis.mka", "mkvmerge -q -o $OUT " + Quoted(ogg)), false},
      {"mkvmerge flac", Fixture("mkvmerge-flac.mka", "mkvmerge -q -o $OUT " + Quoted(flac)), true},
  };
}

// Sound that the kernel's own decoders do not take, in files that its container takes or refuses.
struct CompressedFile {
  std::string name;
  std::filesystem::path path;
  int rate;
  // How far the samples may be from ffmpeg's decoding, where the two start at the same sample.
  // mkvmerge keeps LAME's header, by which the MP3 decoder leaves out the encoder's delay that
  // ffmpeg plays. Opus comes out as ffmpeg decodes it, sample for sample, but 336 samples (7 ms)
  // earlier, and 312 samples longer.
  std::optional<int> like_ffmpeg;
  // mkvmerge laces MP3 and Opus frames into blocks of about 100 ms, and a seek into one starts the
  // sound up to 80 ms from the target, with the Cues at the end as in front.
  double seek_tolerance = 0.05;
};

std::vector<CompressedFile> CompressedFiles() {
  struct Codec {
    std::string name;       // ffmpeg's encoder.
    std::string extension;  // Of the file that mkvmerge takes it from.
    int rate;
    std::optional<int> like_ffmpeg;
  };
  const std::string source = Quoted(StaircaseWave());
  std::vector<CompressedFile> files;
  for (const Codec& codec : {Codec{"aac", "m4a", kRate, 2}, Codec{"libmp3lame", "mp3", kRate, 2},
                             Codec{"ac3", "ac3", kRate, 2}, Codec{"libopus", "opus", 48000}}) {
    const std::string encode =
        "ffmpeg -v error -i " + source + " -c:a " + codec.name + " -b:a 192k ";
    files.push_back({"ffmpeg " + codec.name,
                     Fixture("staircase-" + codec.name + ".mka", encode + "$OUT"), codec.rate,
                     codec.like_ffmpeg});
    files.push_back({"ffmpeg " + codec.name + ", Cues in front",
                     Fixture("staircase-" + codec.name + "-cues-in-front.mka",
                             encode + "-cues_to_front 1 $OUT"),
                     codec.rate, codec.like_ffmpeg});
    const std::filesystem::path elementary =
        Fixture("staircase-" + codec.name + "." + codec.extension, encode + "$OUT");
    const std::filesystem::path merged =
        Fixture("mkvmerge-" + codec.name + ".mka", "mkvmerge -q -o $OUT " + Quoted(elementary));
    files.push_back({"mkvmerge " + codec.name + ", Cues in front",
                     WriteBytes(TempDir() / ("mkvmerge-" + codec.name + "-cues-in-front.mka"),
                                MoveCuesToFront(ReadBytes(merged))),
                     codec.rate, codec.name == "libmp3lame" ? std::nullopt : codec.like_ffmpeg,
                     codec.name == "aac" || codec.name == "ac3" ? 0.05 : 0.1});
  }
  return files;
}

std::vector<int16_t> FfmpegDecoding(const std::filesystem::path& file) {
  const std::filesystem::path raw = TempDir() / "reference.raw";
  LinuxOutput("ffmpeg -v error -y -i " + Quoted(file) + " -f s16le " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

// ffmpeg's decoding, through libvorbis for Vorbis.
std::vector<int16_t> Reference(const ToolFile& file) {
  return file.lossless ? FfmpegDecoding(file.path) : LibvorbisDecoding(file.path);
}

// Over the length of the shorter.
int LargestDifference(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
  int largest = 0;
  for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
    largest = std::max(largest, std::abs(ours[i] - reference[i]));
  }
  return largest;
}

class MatroskaOtherToolsTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(MatroskaOtherToolsTest);

TEST_P(MatroskaOtherToolsTest, DecodesLikeFfmpeg) {
  for (const ToolFile& file : ToolFiles()) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ASSERT_EQ(tapped.channels, 2);
    ASSERT_EQ(tapped.sample_rate, kRate);
    const std::vector<int16_t> ours = tapped.Samples16();
    const std::vector<int16_t> reference = Reference(file);
    ASSERT_GT(reference.size(), 100'000u);
    EXPECT_EQ(ours.size(), reference.size());
    EXPECT_LE(LargestDifference(ours, reference), file.lossless ? 0 : 2);
  }
}

TEST_P(MatroskaOtherToolsTest, SeeksToTheSoundOfTheNewPosition) {
  constexpr int64_t kTarget = 2'500 * kMillisecond;
  std::vector<CompressedFile> files = CompressedFiles();
  for (const ToolFile& file : ToolFiles()) files.push_back({file.name, file.path, kRate});
  for (const CompressedFile& file : files) {
    SCOPED_TRACE(file.name);
    player_.Open(file.path);
    ASSERT_TRUE(player_.WaitFor(kOpened));
    const double probed =
        std::stod(LinuxOutput("ffprobe -v error -show_entries format=duration "
                              "-of default=nw=1:nk=1 " +
                              Quoted(file.path)));
    const MediaInfoBlock info = player_.GetMediaInfo();
    EXPECT_NEAR(static_cast<double>(info.duration) / kSecond, probed, 0.01);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, file.rate);
    player_.Seek(kTarget);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));

    const TappedSound tapped = player_.tap().sound();
    ASSERT_EQ(tapped.channels, 2);
    const double after_seek =
        (tapped.bytes.size() - tapped.bytes_before_last_reset) / 4.0 / tapped.sample_rate;
    EXPECT_NEAR(after_seek, kSeconds - 2.5, file.seek_tolerance);
    const Sound sound = tapped.ToSound().Last(after_seek);
    EXPECT_NEAR(sound.Slice(0.05, 0.45).ToneLevel(StepHertz(2)), kToneAmplitude, 0.03);
    EXPECT_NEAR(sound.Slice(0.55, 1.45).ToneLevel(StepHertz(3)), kToneAmplitude, 0.03);
  }
}

// The other sound that the system decodes, as ffmpeg puts it in Matroska: by default, and with the
// Cues in front, which the kernel's own container takes although it has no decoder for the sound.
// mkvmerge's files have their Cues moved to the front.
TEST_P(MatroskaOtherToolsTest, PlaysEveryCodecThatTheSystemDecodes) {
  for (const CompressedFile& file : CompressedFiles()) {
    SCOPED_TRACE(file.name);
    const TappedSound tapped = player_.PlayToEnd(file.path);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    EXPECT_EQ(tapped.channels, 2);
    if (tapped.channels != 2) continue;
    EXPECT_EQ(tapped.sample_rate, file.rate);
    const Sound sound = tapped.ToSound();
    EXPECT_NEAR(sound.seconds(), kSeconds, 0.1);
    for (int second = 0; second < kSeconds; ++second) {
      SCOPED_TRACE(second);
      EXPECT_NEAR(sound.Slice(second + 0.15, second + 0.85).ToneLevel(StepHertz(second)),
                  kToneAmplitude, 0.05);
    }
    if (file.like_ffmpeg) {
      const std::vector<int16_t> ours = tapped.Samples16();
      const std::vector<int16_t> reference = FfmpegDecoding(file.path);
      EXPECT_LE(LargestDifference(ours, reference), *file.like_ffmpeg);
    }
  }
}

TEST_P(MatroskaOtherToolsTest, PlaysOpusInWebm) {
  const std::filesystem::path webm =
      Fixture("staircase-opus.webm",
              "ffmpeg -v error -i " + Quoted(StaircaseWave()) + " -c:a libopus -b:a 128k $OUT");
  const TappedSound tapped = player_.PlayToEnd(webm);
  EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  ASSERT_EQ(tapped.channels, 2);
  EXPECT_EQ(tapped.sample_rate, 48000);
  const Sound sound = tapped.ToSound();
  EXPECT_NEAR(sound.seconds(), kSeconds, 0.05);
  for (int second = 0; second < kSeconds; ++second) {
    SCOPED_TRACE(second);
    EXPECT_NEAR(sound.Slice(second + 0.1, second + 0.9).ToneLevel(StepHertz(second)),
                kToneAmplitude, 0.05);
  }
}

}  // namespace
}  // namespace tarvo::test
