// The formats that the kernel plays through the companion library, against what ffmpeg writes and
// decodes.

#include <gmock/gmock.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec_library.h"
#include "support/library.h"
#include "support/rig.h"
#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/audio_analysis.h"
#include "trplayer/decoder_ex.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

// In units of 100 ns, so 2 * kSecond is 20,000,000. Durations that come back are divided by it
// before they are compared in seconds.
constexpr int64_t kSecond = 10'000'000;
// Must stay equal to the d=3 in Source(): the length checks and the time left after a seek are
// worked out from it.
constexpr double kSeconds = 3;

// Two tones, one on each side, that the file's codec keeps.
std::filesystem::path Source() {
  // The amplitude of 0.4 is the level that the ToneLevel checks look for, and the pitches differ
  // so that swapped or mixed channels fail: 440 Hz belongs to channel 0, 660 Hz to channel 1.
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

// FLAC has to stay first, because other tests take it as Formats()[0] and one of them compares its
// samples exactly. The empty name for ALAC is an expected value too: EveryFormatIsNamed wants an
// empty string there.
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
      // Matroska whose index comes first, which the kernel's own splitter leaves to the library
      // for sound that the kernel does not decode.
      {"tone-aac-cues-in-front.mka", "-c:a aac -b:a 128k -cues_to_front 1", L"aac"},
      {"tone-mp3-cues-in-front.mka", "-c:a libmp3lame -b:a 192k -cues_to_front 1", L"mp3"},
      {"tone-ac3-cues-in-front.mka", "-c:a ac3 -b:a 192k -cues_to_front 1", L"ac3"},
  };
  return formats;
}

// Encodes the common source with the entry's options; the extension, or an explicit -f among the
// options, picks the container.
std::filesystem::path Write(const Format& format) {
  return Fixture(format.file,
                 "ffmpeg -v error -i " + Quoted(Source()) + " " + format.options + " $OUT");
}

// ffmpeg's own decoding, as 16-bit samples.
std::vector<int16_t> FfmpegDecoding(const std::filesystem::path& file) {
  // One path serves all calls, and -y overwrites it, so the samples are read into memory before
  // another call can replace them. Both channels are interleaved in the result.
  const std::filesystem::path raw = TempDir() / "reference.raw";
  LinuxOutput("ffmpeg -v error -i " + Quoted(file) + " -f s16le -c:a pcm_s16le -y " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

// Each test runs once per generation, with one player that its loop reuses from file to file.
class CodecsTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(CodecsTest);

TEST_P(CodecsTest, EveryFormatPlaysToItsEndWithBothTones) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    const TappedSound tapped = player_.PlayToEnd(Write(format));
    // The list must hold just these four events for each file in turn, although the player has
    // already played the files before it.
    EXPECT_THAT(player_.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    ASSERT_EQ(tapped.channels, 2);
    const Sound sound = tapped.ToSound();
    // A tenth of a second is 4410 frames, which leaves room for the padding of lossy codecs that
    // work in blocks, such as AAC with its 1024 samples.
    EXPECT_NEAR(sound.seconds(), kSeconds, 0.1);
    // The middle two seconds keep the start and the end of the encoding out of the measurement.
    EXPECT_NEAR(sound.Slice(0.5, 2.5).Channel(0).ToneLevel(440), 0.4, 0.05);
    EXPECT_NEAR(sound.Slice(0.5, 2.5).Channel(1).ToneLevel(660), 0.4, 0.05);
  }
}

// FLAC is lossless, so the samples must match in value and in number, with no tolerance. The same
// sound is tried in its own container and in Matroska with the index in front.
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
    // Three seconds of stereo are 3 * 44100 * 2 = 264,600 values. Without this check, an empty
    // reference would equal an empty recording and the test would pass on nothing.
    ASSERT_GT(reference.size(), 100'000u);
    EXPECT_TRUE(tapped.Samples16() == reference);
  }
}

TEST_P(CodecsTest, EveryFormatThatFfmpegSeeksSeeks) {
  for (const Format& format : Formats()) {
    if (!format.seeks) continue;
    SCOPED_TRACE(format.file);
    player_.Open(Write(format));
    // The seek is made once the file is open and before Play(), so playback has to begin at the
    // new position.
    ASSERT_TRUE(player_.WaitFor(kOpened));
    player_.Seek(2 * kSecond);
    player_.Play();
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));
    const TappedSound tapped = player_.tap().sound();
    // Counts what arrived after the last reset, at 4 bytes for a frame of 16-bit stereo: 176,400
    // bytes / 4 / 44100 is 1 s, just what is left of 3 s after a seek to 2 s.
    const double after_seek =
        static_cast<double>(tapped.bytes.size() - tapped.bytes_before_last_reset) / 4 / 44100;
    EXPECT_NEAR(after_seek, kSeconds - 2, 0.1);
    // Cuts off whatever was recorded ahead of the reset, so that the tone is measured in sound
    // from behind the seek.
    const Sound sound = tapped.ToSound().Last(after_seek);
    EXPECT_NEAR(sound.Slice(0.1, 0.9).Channel(1).ToneLevel(660), 0.4, 0.05);
  }
}

TEST(CodecsMediaInfoTest, EveryFormatIsNamed) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    // Starting at -1 makes a value that the call leaves unwritten fail the checks below, since
    // none of them accepts -1.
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
  // Export() is given the function type itself, while QueryMediaInfoFn is a pointer to it.
  const auto query = codecs.Export<std::remove_pointer_t<QueryMediaInfoFn>>("QueryMediaInfo");
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.file);
    int64_t duration = 0;
    int32_t rate = 0;
    GUID subtype = GUID_NULL;
    // Asks the library directly, without a player. Null stands for the results that are not
    // wanted, and the call must still succeed; the rate starts at 0, so 44100 can only come from
    // the library.
    EXPECT_TRUE(query(HostStream::FromFile(Write(format)).get(), true, &duration, nullptr, &subtype,
                      nullptr, &rate, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(rate, 44100);
  }
}

// What ffprobe reads of the sound of a file: its duration, and the format of its first audio
// stream. A bit depth of 0 means that the codec has none.
struct Probed {
  double seconds = 0;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;
};

Probed FfProbe(const std::filesystem::path& file) {
  // With nw=1 the output is bare key=value lines, without section headers, so stream and format
  // entries can share one map.
  std::istringstream lines(
      LinuxOutput("ffprobe -v error -select_streams a:0 -show_entries "
                  "stream=sample_rate,channels,bits_per_sample,bits_per_raw_sample:format=duration "
                  "-of default=nw=1 " +
                  Quoted(file)));
  std::map<std::string, double> values;
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string text = line.substr(equals + 1);
    // "N/A" becomes 0 here because std::stod would throw on it.
    values[line.substr(0, equals)] = text.empty() || text == "N/A" ? 0 : std::stod(text);
  }
  // A key that ffprobe did not print also reads as 0, since operator[] inserts a zero. An ffprobe
  // that prints nothing therefore gives a Probed of zeros, not an error.
  return {
      .seconds = values["duration"],
      .sample_rate = static_cast<int>(values["sample_rate"]),
      .channels = static_cast<int>(values["channels"]),
      .bits = static_cast<int>(std::max(values["bits_per_raw_sample"], values["bits_per_sample"]))};
}

class SpectrumReceiver : public HostObject<IAudioSpectrumReceiver> {
 public:
  bool __stdcall OnSpectrum(IAudioSpectrum* spectrum) override {
    const int32_t* data = spectrum->GetData();
    // Copies the values, so the test can look at them after the generator has finished without
    // depending on its buffer.
    spectra.emplace_back(data, data + spectrum->GetSize());
    return true;
  }
  std::vector<std::vector<int32_t>> spectra;
};

// The formats of the companion library that a host asks about most.
std::vector<Format> AskedFormats() {
  std::vector<Format> formats;
  for (const Format& format : Formats()) {
    // The names must match those in Formats() exactly; one that matches nothing is passed over
    // without an error, and its format is then not tested.
    if (std::ranges::count(
            std::initializer_list<std::string_view>{"tone.flac", "tone-aac.m4a", "tone-alac.m4a",
                                                    "tone.ogg", "tone.wma", "tone.aiff", "tone.ac3",
                                                    "tone-aac-cues-in-front.mka"},
            format.file)) {
      formats.push_back(format);
    }
  }
  return formats;
}

// From "opened" on, before anything plays: the player's media information, the offline
// decoder's format and the extractor's spectra, against ffprobe.
TEST(CodecsInformationTest, EveryFormatIsKnownFromOpenedOn) {
  TestPlayer player(Generation::kFirst);
  for (const Format& format : AskedFormats()) {
    SCOPED_TRACE(format.file);
    const std::filesystem::path file = Write(format);
    const Probed probe = FfProbe(file);
    // Stops early when ffprobe read no duration, as the comparisons below would otherwise be made
    // against zeros.
    ASSERT_GT(probe.seconds, 2);

    player.Open(file);
    ASSERT_TRUE(player.WaitFor(kOpened));
    const MediaInfoBlock info = player.GetMediaInfo();
    EXPECT_NEAR(static_cast<double>(info.duration) / kSecond, probe.seconds, 0.01);
    EXPECT_EQ(info.sample_rate, probe.sample_rate);
    EXPECT_EQ(info.channels, probe.channels);
    // A codec without a bit depth, which probes as 0, is expected to be reported as 16 bits.
    EXPECT_EQ(info.bits_per_sample, probe.bits > 0 ? probe.bits : 16);
    EXPECT_GT(info.bit_rate, 0);

    base::ComPtr<IDecoderEx> decoder;
    ASSERT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
    ASSERT_TRUE(decoder->Open(file.c_str()));
    DecoderExFormat decoded = {};
    decoder->GetFormat(&decoded);
    EXPECT_EQ(decoded.bits_per_sample, 16);
    EXPECT_EQ(decoded.channels, probe.channels);
    EXPECT_EQ(decoded.sample_rate, probe.sample_rate);
    EXPECT_GT(decoded.bit_rate, 0);
    EXPECT_NEAR(static_cast<double>(decoded.duration) / kSecond, probe.seconds, 0.01);

    base::ComPtr<IAudioInformationExtracter> extracter;
    ASSERT_EQ(kCreateAudioInformationExtracter.From(PlayerLibrary())(&extracter), S_OK);
    ASSERT_TRUE(extracter->Open(file.c_str()));
    // Channel 0, the side with the 440 Hz tone.
    const int32_t left = 0;
    const auto receiver = MakeHostObject<SpectrumReceiver>();
    IAudioSpectrumReceiver* receivers[] = {receiver.get()};
    ASSERT_TRUE(extracter->AttachSpectrumGenerator(&left, 1, 1024, receivers));
    // Whole blocks of ten spectra; the last piece of the file is not a whole one.
    ASSERT_GE(receiver->spectra.size(), 100u);
    // The middle of the file, well away from its edges. The count checked above also keeps this
    // index valid.
    const std::vector<int32_t>& middle = receiver->spectra[receiver->spectra.size() / 2];
    const auto peak = std::ranges::max_element(middle) - middle.begin();
    // A bin is 44100 / 1024, about 43 Hz, wide, so 440 Hz falls at 10.2; within a tolerance of 1,
    // the peak may be bin 10 or 11.
    EXPECT_NEAR(static_cast<double>(peak), 440.0 * 1024 / 44100, 1);
  }
}

// An open starts from nothing, whatever the previous media told: sound without a format that the
// kernel can read, after one with.
TEST(CodecsInformationTest, AnOpenForgetsThePreviousMedia) {
  TestPlayer player(Generation::kFirst);
  player.CreateVideoWindow(160, 120);
  player.Open(Write(Formats()[0]));
  ASSERT_TRUE(player.WaitFor(kOpened));
  // Shows that there was something to forget: without it, the zeros below could pass even if no
  // sound format had ever been reported.
  ASSERT_EQ(player.GetMediaInfo().channels, 2);

  player.Open(Fixture("pictures-only.mkv",
                      "ffmpeg -v error -f lavfi -i testsrc=d=2:s=160x120:r=10 -c:v libx264 $OUT"));
  ASSERT_TRUE(player.WaitFor(kOpened));
  const MediaInfoBlock info = player.GetMediaInfo();
  EXPECT_EQ(info.channels, 0);
  EXPECT_EQ(info.sample_rate, 0);
  EXPECT_EQ(info.bits_per_sample, 0);
  EXPECT_EQ(info.bit_rate, 0);
  // The duration has to be that of the new file, 2 s, and not the 3 s of the FLAC before it.
  EXPECT_NEAR(static_cast<double>(info.duration) / kSecond, 2, 0.01);
}

}  // namespace
}  // namespace tarvo::test
