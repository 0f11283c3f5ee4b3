// The formats that the kernel plays through the companion library, against what ffmpeg writes and
// decodes.

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "core/codec_library.h"
#include "support/library.h"
#include "support/rig.h"
#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr int64_t kSecond = 10'000'000;
constexpr double kSeconds = 3;

// Two tones, one on each side, that the file's codec keeps.
std::filesystem::path Source() {
  return Fixture("codecs-source.wav",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t)'"
                 ":s=44100:d=3\" -c:a pcm_s16le $OUT");
}

struct Format {
  std::string file;
  std::string options;  // ffmpeg's, for the output.
  std::wstring name;    // What quick media information calls it.
  // FFmpeg finds no time in RealMedia with AC-3 ("read_timestamp() failed"), and ffmpeg itself
  // decodes nothing from such a file when asked to start at 2 s.
  bool seeks = true;
};

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"tone.flac", "-c:a flac", L"flac"},
      {"tone-aac.m4a", "-c:a aac -b:a 128k", L"aac"},
      {"tone-alac.m4a", "-c:a alac", L""},
      {"tone.aac", "-c:a aac -b:a 128k -f adts", L"aac"},
      {"tone.ogg", "-c:a libvorbis -q:a 4", L"vorbis"},
      {"tone.wma", "-c:a wmav2 -b:a 128k", L"wma"},
      {"tone.aiff", "-c:a pcm_s16be", L"aiff"},
      {"tone.ac3", "-c:a ac3 -b:a 192k", L"ac3"},
      {"tone.eac3", "-c:a eac3 -b:a 192k -f eac3", L"ac3"},
      {"tone.dts", "-c:a dca -strict -2", L"dts"},
      {"tone.rm", "-c:a ac3 -b:a 192k", L"rm", false},
  };
  return formats;
}

std::filesystem::path Write(const Format& format) {
  return Fixture(format.file,
                 "ffmpeg -v error -i " + Quoted(Source()) + " " + format.options + " $OUT");
}

// ffmpeg's own decoding, as 16-bit samples.
std::vector<int16_t> FfmpegDecoding(const std::filesystem::path& file) {
  const std::filesystem::path raw = TempDir() / "reference.raw";
  LinuxOutput("ffmpeg -v error -i " + Quoted(file) + " -f s16le -c:a pcm_s16le -y " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

class CodecsTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CodecsTest);

TEST_P(CodecsTest, EveryFormatPlaysToItsEndWithBothTones) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    const TappedSound tapped = player_.PlayToEnd(Write(format));
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ASSERT_EQ(tapped.channels, 2);
    const Sound sound = tapped.ToSound();
    EXPECT_NEAR(sound.seconds(), kSeconds, 0.1);
    EXPECT_NEAR(sound.Slice(0.5, 2.5).Channel(0).ToneLevel(440), 0.4, 0.05);
    EXPECT_NEAR(sound.Slice(0.5, 2.5).Channel(1).ToneLevel(660), 0.4, 0.05);
  }
}

TEST_P(CodecsTest, FlacArrivesBitExact) {
  const std::filesystem::path flac = Write(Formats()[0]);
  const std::filesystem::path mka =
      Fixture("tone-flac.mka",
              "ffmpeg -v error -i " + Quoted(Source()) + " -c:a flac -cues_to_front 1 $OUT");
  for (const auto& file : {flac, mka}) {
    SCOPED_TRACE(file.filename().string());
    const TappedSound tapped = player_.PlayToEnd(file);
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    const std::vector<int16_t> reference = FfmpegDecoding(file);
    ASSERT_GT(reference.size(), 100'000u);
    EXPECT_TRUE(tapped.Samples16() == reference);
  }
}

TEST_P(CodecsTest, EveryFormatThatFfmpegSeeksSeeks) {
  for (const Format& format : Formats()) {
    if (!format.seeks) continue;
    SCOPED_TRACE(format.file);
    player_.Open(Write(format));
    ASSERT_TRUE(player_.WaitFor(kOpened));
    player_.Seek(2 * kSecond);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));
    const TappedSound tapped = player_.tap().sound();
    const double after_seek =
        static_cast<double>(tapped.bytes.size() - tapped.bytes_before_last_reset) / 4 / 44100;
    EXPECT_NEAR(after_seek, kSeconds - 2, 0.1);
    const Sound sound = tapped.ToSound().Last(after_seek);
    EXPECT_NEAR(sound.Slice(0.1, 0.9).Channel(1).ToneLevel(660), 0.4, 0.05);
  }
}

TEST(CodecsMediaInfoTest, EveryFormatIsNamed) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    int64_t duration = -1;
    int bit_rate = -1;
    int tracks = -1;
    int rate = -1;
    int channels = -1;
    int bits = -1;
    int offset = -1;
    int length = -1;
    const auto receiver = MakeHostObject<StringReceiver>();
    ASSERT_TRUE(kGetInstantMediaInfo.From(PlayerLibrary())(
        HostStream::FromFile(Write(format)).get(), &duration, &bit_rate, receiver.get(), &tracks,
        &rate, &channels, &bits, &offset, &length));
    EXPECT_EQ(receiver->value, format.name);
    EXPECT_NEAR(static_cast<double>(duration) / kSecond, kSeconds, 0.1);
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    EXPECT_GT(bit_rate, 0);
  }
}

TEST(CodecsMediaInfoTest, TheLibraryReadsEveryFormat) {
  const Library codecs("codecs.dll");
  const auto query = codecs.Export<std::remove_pointer_t<QueryMediaInfoFn>>("QueryMediaInfo");
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    int64_t duration = 0;
    int32_t rate = 0;
    GUID subtype = GUID_NULL;
    EXPECT_TRUE(query(HostStream::FromFile(Write(format)).get(), true, &duration, nullptr, &subtype,
                      nullptr, &rate, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(rate, 44100);
  }
}

}  // namespace
}  // namespace tarvo::test
