// The offline decoder as a host drives it through export 2: PCM out of a file at the host's pace,
// against the decoding of tools that are not ours.

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "host/analysis/analysis_files.h"
#include "support/noise_files.h"
#include "support/rig.h"
#include "support/sound.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

using enum Event;
using testing::ElementsAre;

constexpr int kFrameBytes16 = 4;  // 16-bit stereo.

DecoderExFormat FormatOf(IDecoderEx* decoder) {
  DecoderExFormat format = {};
  decoder->GetFormat(&format);
  return format;
}

void ExpectCdFormat(const DecoderExFormat& format) {
  EXPECT_EQ(format.bits_per_sample, 16);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.sample_rate, 44100);
}

int LargestDifference(const std::string& ours, const std::vector<int16_t>& reference) {
  const auto* samples = reinterpret_cast<const int16_t*>(ours.data());
  int largest = 0;
  for (size_t i = 0; i < std::min(ours.size() / 2, reference.size()); ++i) {
    largest = std::max(largest, std::abs(samples[i] - reference[i]));
  }
  return largest;
}

TEST(DecoderExTest, FactoryAndInterface) {
  EXPECT_EQ(kCreateDecoderEx.From(PlayerLibrary())(nullptr), E_POINTER);
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder);
  // The interface has no ID of its own.
  base::ComPtr<IUnknown> unknown;
  EXPECT_EQ(decoder->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  base::ComPtr<IUnknown> other;
  EXPECT_EQ(decoder->QueryInterface(IID_IMediaSeeking, other.PutVoid()), E_NOINTERFACE);
  EXPECT_EQ(other.get(), nullptr);
}

TEST(DecoderExTest, NothingOpenGivesNothing) {
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  char buffer[16];
  EXPECT_EQ(decoder->Read(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(decoder->GetDuration(), -1);
  EXPECT_FALSE(decoder->Seek(0));
  DecoderExFormat format;
  std::memset(&format, 0x5A, sizeof(format));
  decoder->GetFormat(&format);
  EXPECT_EQ(format.channels, 0x5A5A5A5A);

  // Nor does a file that cannot be opened, or one without sound.
  EXPECT_FALSE(decoder->Open((TempDir() / L"missing.wav").c_str()));
  EXPECT_FALSE(decoder->Open(WriteText(TempDir() / "text.wav", std::string(4000, 'x')).c_str()));
  const std::filesystem::path video = Fixture(
      "video-only.mkv",
      "ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x48:r=10 -c:v libx264 -cues_to_front 1 $OUT");
  EXPECT_FALSE(decoder->Open(video.c_str()));
  EXPECT_EQ(decoder->Read(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(decoder->GetDuration(), -1);
}

TEST(DecoderExTest, PcmWaveIsBitExact) {
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  for (const auto& [bits, channels] : {std::pair{8, 1}, {16, 2}, {24, 2}, {16, 1}}) {
    const std::filesystem::path file = NoiseWave(bits, channels);
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(decoder->Open(file.c_str()));
    const DecoderExFormat format = FormatOf(decoder.get());
    EXPECT_EQ(format.bits_per_sample, bits);
    EXPECT_EQ(format.channels, channels);
    EXPECT_EQ(format.sample_rate, 44100);
    EXPECT_EQ(format.bit_rate, 44100 * bits * channels / 1000);
    EXPECT_EQ(format.is_float, 0);
    EXPECT_EQ(format.reserved, 0);
    EXPECT_EQ(format.duration, 3 * kSecond);
    EXPECT_EQ(decoder->GetDuration(), 3 * kSecond);

    // An odd piece, so that reads end in the midst of the graph's samples.
    const std::string ours = ReadToEnd(decoder.get(), 10007);
    const std::string reference = SoxRaw(file);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_TRUE(ours == reference);
    // At the end, there is no more.
    char more[4];
    EXPECT_EQ(decoder->Read(more, sizeof(more)), 0);
  }
}

TEST(DecoderExTest, FloatsComeAs16BitPcm) {
  const std::string tone = "ffmpeg -v error -f lavfi -i sine=1000:d=2 -ac 2 -c:a pcm_f32le ";
  // `ffmpeg` describes the floats in an extensible format, `sox` with the plain tag.
  for (const std::filesystem::path& file :
       {Fixture("tone-float.wav", tone + "$OUT"),
        Fixture("tone-float-tag.wav", tone + "-f f32le - | sox -t f32 -r 44100 -c 2 - $OUT")}) {
    SCOPED_TRACE(file.filename().string());
    const base::ComPtr<IDecoderEx> decoder = NewDecoder();
    ASSERT_TRUE(decoder->Open(file.c_str()));
    const DecoderExFormat format = FormatOf(decoder.get());
    EXPECT_EQ(format.is_float, 1);
    EXPECT_EQ(format.bits_per_sample, 16);
    EXPECT_EQ(format.bit_rate, 44100 * 64 / 1000);  // Of the floats.
    const std::string ours = ReadToEnd(decoder.get());
    const std::filesystem::path raw = TempDir() / "ffmpeg.raw";
    LinuxOutput("ffmpeg -v error -y -i " + Quoted(file) + " -f s16le " + Quoted(raw));
    const std::vector<int16_t> reference = ReadValues<int16_t>(raw);
    EXPECT_EQ(ours.size(), reference.size() * 2);
    EXPECT_LE(LargestDifference(ours, reference), 1);
  }
}

TEST(DecoderExTest, MoreThanTwoChannelsGiveTheFirstTwo) {
  const std::filesystem::path file = NoiseWave(16, 6, 1);
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(file.c_str()));
  EXPECT_EQ(FormatOf(decoder.get()).channels, 2);
  const std::string ours = ReadToEnd(decoder.get());
  const std::string reference = SoxRaw(file, "1 2");
  ASSERT_EQ(ours.size(), reference.size());
  EXPECT_TRUE(ours == reference);
}

TEST(DecoderExTest, Mp3IsWithinOneStepOfMpg123ToTheLastFrame) {
  const std::filesystem::path file = ToneMp3();
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(file.c_str()));
  const DecoderExFormat format = FormatOf(decoder.get());
  ExpectCdFormat(format);
  EXPECT_EQ(format.bit_rate, 128);
  EXPECT_NEAR(static_cast<double>(format.duration) / kSecond, 4.0, 0.05);

  const std::string ours = ReadToEnd(decoder.get());
  const std::vector<int16_t> reference = Mpg123Samples(file);
  ASSERT_GT(reference.size(), 100000u);
  EXPECT_EQ(ours.size(), reference.size() * 2);
  EXPECT_LE(LargestDifference(ours, reference), 1);
}

// MP3 as encoders write it, each decoded as long as mpg123 and ffmpeg decode it: without the
// encoder's delay in front and its padding at the end.
struct Mp3File {
  std::string name;
  std::string command;
  bool ffmpeg_is_gapless = true;
};

void PrintTo(const Mp3File& file, std::ostream* out) { *out << file.name; }

class Mp3FileTest : public testing::TestWithParam<Mp3File> {};

// The header or the footer of an APEv2 tag of one item, by its flags' high byte.
std::string ApeTagHalf(const std::string& flags) {
  return "printf 'APETAGEX\\xd0\\x07\\0\\0\\x35\\0\\0\\0\\x01\\0\\0\\0\\0\\0\\0" + flags +
         "\\0\\0\\0\\0\\0\\0\\0\\0'";
}

constexpr const char* kNoise = "ffmpeg -v error -f lavfi -i anoisesrc=d=3:c=pink:a=0.3 -ac 2 ";

INSTANTIATE_TEST_SUITE_P(
    , Mp3FileTest,
    testing::Values(
        Mp3File{"lame-cbr.mp3", std::string(kNoise) + "-f wav - | lame --quiet -b 128 - $OUT"},
        Mp3File{"lame-vbr.mp3", std::string(kNoise) + "-f wav - | lame --quiet -V 2 - $OUT"},
        Mp3File{"lame-mono-22k.mp3",
                std::string(kNoise) + "-ac 1 -ar 22050 -f wav - | lame --quiet -V 5 - $OUT"},
        Mp3File{"ffmpeg-cbr.mp3", std::string(kNoise) + "-c:a libmp3lame -b:a 192k $OUT"},
        Mp3File{"ffmpeg-vbr.mp3", std::string(kNoise) + "-c:a libmp3lame -q:a 2 $OUT"},
        // Three frames, behind an encoder's summary.
        Mp3File{"short.mp3", "cp " + Quoted(ThreeFrameMp3()) + " $OUT"},
        // A tag in front that some taggers write.
        // ffmpeg finds no encoder's summary behind the tag, and decodes it as a silent frame.
        Mp3File{"ape-first.mp3",
                std::string(kNoise) + "-f wav - | lame --quiet -V 4 - body.mp3 && { " +
                    ApeTagHalf("\\xa0") + "; printf '\\x06\\0\\0\\0\\0\\0\\0\\0Artist\\0Nobody'; " +
                    ApeTagHalf("\\x80") + "; cat body.mp3; } > $OUT && rm body.mp3",
                false},
        // Stereo, joint stereo, dual channel and mono in turn, at one rate, as in the ISO test
        // streams: the decoder keeps the stereo of its connection.
        Mp3File{
            "channel-modes.mp3",
            "for mode in s j d m; do ffmpeg -v error -f lavfi -i sine=1000:d=1 -ac 2 -f wav - | "
            "lame --quiet -t -m $mode -b 128 - part-$mode.mp3; done && "
            "cat part-s.mp3 part-j.mp3 part-d.mp3 part-m.mp3 > $OUT && rm part-*.mp3"},
        // Three frames of stereo and three of mono in turn; at 48 kHz and 128 kbit/s every frame
        // is 384 bytes, and without the bit reservoir each stands alone.
        Mp3File{"channel-modes-in-turn.mp3",
                "for mode in s m; do ffmpeg -v error -f lavfi -i sine=1000:d=1.5:r=48000 -ac 2 "
                "-f wav - | lame --quiet -t --nores -m $mode -b 128 - part-$mode.mp3; done && "
                "for k in $(seq 0 61); do dd if=part-$([ $(((k / 3) % 2)) = 0 ] && echo s || "
                "echo m).mp3 bs=384 skip=$k count=1 status=none; done > $OUT && rm part-*.mp3"}),
    [](const testing::TestParamInfo<Mp3File>& info) {
      std::string name = info.param.name.substr(0, info.param.name.find('.'));
      std::ranges::replace(name, '-', '_');
      return name;
    });

TEST_P(Mp3FileTest, DecodesAsLongAsMpg123AndFfmpegAndWithinOneStepOfMpg123) {
  const std::filesystem::path file = Fixture(GetParam().name, GetParam().command);
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(file.c_str()));
  const std::string ours = ReadToEnd(decoder.get());
  // In the channels of the stream's format, which mpg123 converts every frame to as ours does.
  const int channels = FormatOf(decoder.get()).channels;
  const std::vector<int16_t> reference = Mpg123Samples(file, channels == 1 ? "--mono" : "--stereo");
  ASSERT_GT(reference.size(), 0u);
  const Sound ffmpeg = Sound::Decode(file);

  EXPECT_EQ(ours.size(), reference.size() * 2);
  if (GetParam().ffmpeg_is_gapless) {
    EXPECT_EQ(ours.size() / 2 / channels, ffmpeg.frames());
  }
  EXPECT_LE(LargestDifference(ours, reference), 1);
}

// Seeks land where they were asked, as `ffmpeg -ss` does, and the sound goes on from there as the
// whole decoding has it: no silence, no sound from before.
TEST(DecoderExTest, SeeksLandWhereAskedAndGoOnAsTheWholeDecoding) {
  for (const NoiseFile& file : TenSecondNoiseFiles()) {
    SCOPED_TRACE(file.name);
    const base::ComPtr<IDecoderEx> decoder = NewDecoder();
    ASSERT_TRUE(decoder->Open(file.path.c_str()));
    ExpectCdFormat(FormatOf(decoder.get()));
    for (const int64_t milliseconds : {2000, 5000, 7777, 5000}) {
      SCOPED_TRACE(milliseconds);
      ASSERT_TRUE(decoder->Seek(milliseconds * kMillisecond));
      std::string data(44100 * kFrameBytes16, '\0');
      ASSERT_EQ(decoder->Read(data.data(), static_cast<int32_t>(data.size())), std::ssize(data));
      const std::span samples(reinterpret_cast<const int16_t*>(data.data()), data.size() / 2);

      const int64_t asked = milliseconds * 441 / 10;
      const std::optional<int64_t> found =
          FindPcm16(file.reference, samples.first(2048), 2, asked, file.tolerance);
      ASSERT_TRUE(found);
      EXPECT_NEAR(static_cast<double>(*found - asked) / 44.1, 0.0, 5.0);  // Milliseconds.
      // The whole second that follows is the file's.
      const std::span<const int16_t> expected(file.reference.data() + *found * 2, samples.size());
      EXPECT_TRUE(std::ranges::equal(samples, expected, [&](int16_t a, int16_t b) {
        return std::abs(a - b) <= file.tolerance;
      }));
    }
  }
}

TEST(DecoderExTest, VorbisInMatroskaDecodes) {
  const std::filesystem::path file = Fixture(
      "tone-vorbis.mkv",
      "ffmpeg -v error -f lavfi -i sine=1000:d=3 -ac 2 -c:a libvorbis -cues_to_front 1 $OUT");
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(file.c_str()));
  const DecoderExFormat format = FormatOf(decoder.get());
  ExpectCdFormat(format);
  EXPECT_NEAR(static_cast<double>(format.duration) / kSecond, 3.0, 0.05);

  const std::string ours = ReadToEnd(decoder.get());
  const Sound sound = Sound::FromPcm16(
      std::span(reinterpret_cast<const int16_t*>(ours.data()), ours.size() / 2), 44100, 2);
  const Sound reference = Sound::Decode(file);
  EXPECT_NEAR(sound.seconds(), reference.seconds(), 0.03);
  EXPECT_NEAR(sound.ToneLevel(1000), reference.ToneLevel(1000), 0.01);
}

// Where in `reference` the piece lies, in frames; npos when it is nowhere.
size_t FindFrames(std::string_view reference, std::string_view piece, size_t frame_bytes) {
  for (size_t at = reference.find(piece); at != std::string_view::npos;
       at = reference.find(piece, at + 1)) {
    if (at % frame_bytes == 0) return at / frame_bytes;
  }
  return std::string_view::npos;
}

TEST(DecoderExTest, ASeekGoesOnFromTheNewPositionWithNothingLost) {
  const std::filesystem::path file = NoiseWave(16, 2, 6);
  const std::string reference = SoxRaw(file);
  const base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(file.c_str()));
  std::string start(8192, '\0');
  ASSERT_EQ(decoder->Read(start.data(), start.size()), 8192);

  // Forwards, backwards, in the midst of a sample, behind the end, and back to the start.
  for (const double seconds : {4.0, 1.3, 2.55, 5.99, 0.0, 3.0}) {
    SCOPED_TRACE(seconds);
    ASSERT_TRUE(decoder->Seek(static_cast<int64_t>(seconds * kSecond)));
    const std::string rest = ReadToEnd(decoder.get(), 30000);
    ASSERT_GE(rest.size(), 256u);
    const size_t frame =
        FindFrames(reference, std::string_view(rest).substr(0, 256), kFrameBytes16);
    ASSERT_NE(frame, std::string_view::npos);
    // The data begins with the frame at the position, within or behind the end of a block.
    EXPECT_EQ(frame, static_cast<size_t>(std::lround(seconds * 44100)));
    // And goes on without a gap to the end.
    EXPECT_TRUE(std::string_view(reference).substr(frame * kFrameBytes16) == rest);
  }

  // A seek in the midst of reading, and another one behind the end.
  std::string piece(4000, '\0');
  ASSERT_TRUE(decoder->Seek(kSecond));
  ASSERT_EQ(decoder->Read(piece.data(), piece.size()), 4000);
  ASSERT_TRUE(decoder->Seek(10 * kSecond));
  EXPECT_EQ(decoder->Read(piece.data(), piece.size()), 0);
}

TEST(DecoderExTest, ReleasedInMidFileReturns) {
  // Keeps the library's objects alive, so that the last one goes on this thread.
  const base::ComPtr<IDecoderEx> keeper = NewDecoder();
  base::ComPtr<IDecoderEx> decoder = NewDecoder();
  ASSERT_TRUE(decoder->Open(ToneMp3().c_str()));
  std::string piece(1000, '\0');
  ASSERT_EQ(decoder->Read(piece.data(), piece.size()), 1000);  // The graph waits for us now.

  std::atomic<bool> released = false;
  std::thread releasing([&released, raw = decoder.Detach()] {
    raw->Release();
    released = true;
  });
  const bool returned = WaitUntil([&] { return released.load(); });
  if (!returned) releasing.detach();  // The test has failed; what is left of it must not hang.
  ASSERT_TRUE(returned);
  releasing.join();
}

TEST(DecoderExTest, FourDecodeAtOnceBesideAPlayingPlayer) {
  TestPlayer player(Generation::kFirst);
  player.Open(Fixture("beside.mp3", "ffmpeg -v error -f lavfi -i sine=440:d=3 $OUT"));
  ASSERT_TRUE(player.PlayWhenOpened());

  const std::filesystem::path mp3 = ToneMp3();
  const std::filesystem::path wave = NoiseWave(16, 2);
  const std::vector<int16_t> mp3_reference = Mpg123Samples(mp3);
  const std::string wave_reference = SoxRaw(wave);
  std::vector<std::string> decoded(4);
  std::vector<std::thread> threads;
  std::atomic<int> done = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      const base::ComPtr<IDecoderEx> decoder = NewDecoder();
      if (decoder->Open((i % 2 ? wave : mp3).c_str())) decoded[i] = ReadToEnd(decoder.get());
      ++done;
    });
  }
  EXPECT_TRUE(WaitUntil([&] { return done == 4; }));
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_TRUE(decoded[i] == wave_reference);
    } else {
      EXPECT_EQ(decoded[i].size(), mp3_reference.size() * 2);
      EXPECT_LE(LargestDifference(decoded[i], mp3_reference), 1);
    }
  }

  EXPECT_TRUE(player.WaitFor(kEndOfStream));
  EXPECT_THAT(player.states(), ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
}

}  // namespace
}  // namespace tarvo::test
