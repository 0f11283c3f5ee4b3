// The file encoders, on files that ffprobe and ffmpeg judge, and the encoder classes of the codec
// library as the kernel reaches them.

#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/com_ptr.h"
#include "core/codec_library.h"
#include "encoders/encoder.h"
#include "support/rig.h"
#include "support/small_disk.h"
#include "support/sound.h"

namespace tarvo::test {
namespace {

// A 1000 Hz tone of amplitude 0.5, interleaved little-endian integers of `bits`.
std::vector<std::byte> TonePcm(int rate, int channels, int bits, double seconds) {
  const int bytes = bits / 8;
  // A part of a frame is dropped: 5512.5 frames become 5512.
  const auto frames = static_cast<size_t>(rate * seconds);
  std::vector<std::byte> pcm(frames * channels * bytes);
  for (size_t frame = 0; frame < frames; ++frame) {
    const double value = 0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(frame) / rate);
    // Scaled to the full 32-bit range first, so that any smaller size is just the top bytes of
    // this value.
    const auto sample = static_cast<int32_t>(std::lround(value * 2147483647.0));
    for (int channel = 0; channel < channels; ++channel) {
      std::byte* out = &pcm[(frame * channels + channel) * bytes];
      for (int i = 0; i < bytes; ++i) {
        // Picks the top bytes, lowest first. At 24 bits the shifts are 8, 16 and 24, and the low 8
        // bits are lost.
        out[i] = static_cast<std::byte>(static_cast<uint32_t>(sample) >> (32 - 8 * (bytes - i)));
      }
      // 8-bit WAVE samples are unsigned with silence at 128, so the sign bit is flipped.
      if (bits == 8) out[0] ^= std::byte{0x80};
    }
  }
  return pcm;
}

int Write(Encoder& encoder, const std::vector<std::byte>& pcm, int rate, int channels, int bits) {
  // The encoder counts in frames, not bytes: 999 bytes of 24-bit mono are 333.
  return encoder.Write(pcm.data(), static_cast<int>(pcm.size() / (channels * bits / 8)), rate,
                       channels, bits);
}

uint32_t U32At(const std::vector<std::byte>& bytes, size_t at) {
  uint32_t value = 0;
  // Little-endian, so the byte at the highest offset goes in first.
  for (int i = 3; i >= 0; --i) value = value << 8 | std::to_integer<uint32_t>(bytes[at + i]);
  return value;
}

std::string Probe(const std::filesystem::path& file, const std::string& entries) {
  // Without section wrappers the output is bare key=value lines. They come in ffprobe's own order,
  // not in that of `entries`.
  return LinuxOutput("ffprobe -v error -show_entries " + entries + " -of default=nw=1 " +
                     Quoted(file));
}

TEST(CreateEncoder, MakesNothingForAnUnknownTypeOrAnUncreatableFile) {
  const std::filesystem::path file = TempDir() / "two.wav";
  EXPECT_EQ(CreateEncoder(file.c_str(), 2, 128), nullptr);
  // An unknown type is turned down before a file is created.
  EXPECT_FALSE(std::filesystem::exists(file));
  for (const int type : {kWaveEncoderType, kMp3EncoderType, kM4aEncoderType}) {
    SCOPED_TRACE(type);
    // A missing folder is not created on the way.
    EXPECT_EQ(CreateEncoder((TempDir() / "missing" / "file").c_str(), type, 128), nullptr);
    EXPECT_EQ(CreateEncoder(nullptr, type, 128), nullptr);
  }
}

TEST(WaveEncoder, WritesTheSizesWhenFinishedOrDestroyed) {
  const std::filesystem::path finished = TempDir() / L"完成.wav";
  const std::filesystem::path dropped = TempDir() / "dropped.wav";
  // 333.3 frames are cut to 333, which makes the data an odd 999 bytes.
  const std::vector<std::byte> pcm = TonePcm(48000, 1, 24, 1000.0 / 3 / 48000 + 1e-9);
  ASSERT_EQ(pcm.size(), 999u);
  {
    auto encoder = CreateEncoder(finished.c_str(), kWaveEncoderType, 0);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(Write(*encoder, pcm, 48000, 1, 24), 333);
    // Another format is not written as if it were the file's.
    EXPECT_EQ(Write(*encoder, pcm, 44100, 1, 24), Encoder::kWrongFormat);
    // The bit depth is part of the format too. These refusals leave the encoder usable, and Finish
    // below still succeeds.
    EXPECT_EQ(encoder->Write(pcm.data(), 1, 48000, 1, 8), Encoder::kWrongFormat);
    // An empty block is no failure: zero frames are written.
    EXPECT_EQ(encoder->Write(pcm.data(), 0, 48000, 1, 24), 0);
    EXPECT_TRUE(encoder->Finish());
    // Finishing twice gives the same answer, but a write after it fails.
    EXPECT_TRUE(encoder->Finish());
    EXPECT_EQ(Write(*encoder, pcm, 48000, 1, 24), Encoder::kWriteFailed);
  }
  // Read after the encoder is gone, so nothing can still be buffered.
  const std::vector<std::byte> file = ReadBytes(finished);
  ASSERT_EQ(file.size(), 44u + 999);
  // The RIFF size counts the file without its first 8 bytes: 36 of header and 999 of data.
  EXPECT_EQ(U32At(file, 4), 1035u);
  EXPECT_EQ(U32At(file, 40), 999u);
  EXPECT_EQ(Probe(finished, "stream=codec_name,sample_rate,channels,bits_per_sample"),
            "codec_name=pcm_s24le\nsample_rate=48000\nchannels=1\nbits_per_sample=24\n");
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), file.begin() + 44));

  {
    auto encoder = CreateEncoder(dropped.c_str(), kWaveEncoderType, 0);
    ASSERT_NE(encoder, nullptr);
    const std::vector<std::byte> block(1000);
    // 250 frames of 4 bytes. No Finish follows, so the destructor has to put the sizes into the
    // header.
    EXPECT_EQ(encoder->Write(block.data(), 250, 44100, 2, 16), 250);
  }
  const std::vector<std::byte> unfinished = ReadBytes(dropped);
  ASSERT_EQ(unfinished.size(), 1044u);
  EXPECT_EQ(U32At(unfinished, 4), 1036u);
  EXPECT_EQ(U32At(unfinished, 40), 1000u);
}

struct Case {
  int type;
  int rate;
  int channels;
  int bits;
  // In kbit/s.
  int bitrate;
  // The name that ffprobe gives the codec.
  const char* codec;
};

class CodecEncoderTest : public testing::TestWithParam<Case> {};
// The cases mix sample sizes, rates and channel counts. The six-channel MP3 case checks a source
// with more channels than the format can hold.
INSTANTIATE_TEST_SUITE_P(, CodecEncoderTest,
                         testing::Values(Case{kMp3EncoderType, 44100, 2, 16, 128, "mp3"},
                                         Case{kMp3EncoderType, 48000, 1, 24, 96, "mp3"},
                                         Case{kMp3EncoderType, 22050, 6, 8, 64, "mp3"},
                                         Case{kM4aEncoderType, 44100, 2, 16, 128, "aac"},
                                         Case{kM4aEncoderType, 48000, 1, 32, 96, "aac"},
                                         Case{kM4aEncoderType, 32000, 6, 24, 384, "aac"}));

TEST_P(CodecEncoderTest, HoldsTheTone) {
  const Case c = GetParam();
  const std::filesystem::path file = TempDir() / L"音.out";
  {
    auto encoder = CreateEncoder(file.c_str(), c.type, c.bitrate);
    ASSERT_NE(encoder, nullptr);
    const std::vector<std::byte> pcm = TonePcm(c.rate, c.channels, c.bits, 0.25);
    // Eight quarter seconds make 2 s. At 44100 Hz a block is 11025 frames, 250 whole periods of
    // the tone, so the repeated blocks join without a jump.
    for (int block = 0; block < 8; ++block) {
      EXPECT_EQ(Write(*encoder, pcm, c.rate, c.channels, c.bits), c.rate / 4);
    }
    // A rate off by one is refused, yet costs the file nothing: Finish still reports success.
    EXPECT_EQ(Write(*encoder, pcm, c.rate + 1, c.channels, c.bits), Encoder::kWrongFormat);
    EXPECT_TRUE(encoder->Finish());
  }
  // MP3 holds at most two channels, so six come out as two; AAC keeps its six.
  const int channels = c.type == kMp3EncoderType ? std::min(c.channels, 2) : c.channels;
  EXPECT_EQ(Probe(file, "stream=codec_name,channels"),
            "codec_name=" + std::string(c.codec) + "\nchannels=" + std::to_string(channels) + "\n");
  const Sound sound = Sound::Decode(file);
  EXPECT_NEAR(sound.Trimmed(0.05).seconds(), 2.0, 0.06);
  // In every channel but AAC's low-frequency one, which is cut above 120 Hz or so.
  for (int channel = 0; channel < channels; ++channel) {
    if (channels == 6 && channel == 3) continue;
    // The tone was equally loud in the source's channels, so it has to keep its level even where
    // six become two.
    EXPECT_NEAR(sound.Channel(channel).ToneLevel(1000), 0.5, 0.03) << channel;
  }
  // The length that the file declares, while the check above measures the decoded sound.
  EXPECT_NEAR(std::stod(LinuxOutput("ffprobe -v error -show_entries format=duration -of "
                                    "default=nw=1:nk=1 " +
                                    Quoted(file))),
              2.0, 0.08);  // MP3's length holds the encoder's delay: 1105 samples at 22050 Hz.
}

// A full disk fails a write and the finish, and what was written before is a complete file.
TEST(CodecEncoders, ReportAFullDiskAndKeepWhatFitted) {
  const SmallDisk disk("small", 200);
  // Half a second is 22050 frames, and 500 whole periods, so the blocks join smoothly.
  const std::vector<std::byte> pcm = TonePcm(44100, 2, 16, 0.5);
  for (const int type : {kMp3EncoderType, kM4aEncoderType}) {
    SCOPED_TRACE(type);
    const std::filesystem::path file = disk.folder() / "full.out";
    int blocks = 0;
    {
      auto encoder = CreateEncoder(file.c_str(), type, 128);
      ASSERT_NE(encoder, nullptr);
      // 200 KB hold 12 s at 128 kbit/s; M4A keeps room for its worst case, its index and its
      // buffer, and takes fewer.
      while (blocks < 40 && Write(*encoder, pcm, 44100, 2, 16) == 22050) ++blocks;
      EXPECT_GT(blocks, 4);
      // 200 KB at 16,000 bytes a second last about 12.8 s, or some 25 blocks.
      EXPECT_LT(blocks, 30);
      // The failure lasts: a later block is refused as well, so the sound can't have a gap.
      EXPECT_EQ(Write(*encoder, pcm, 44100, 2, 16), Encoder::kWriteFailed);
      // Finish reports the loss, although the file it leaves can be decoded.
      EXPECT_FALSE(encoder->Finish());
    }
    const Sound sound = Sound::Decode(file);
    // MP3 loses the part of the block that its last write held.
    EXPECT_NEAR(sound.Trimmed(0.05).seconds(), blocks * 0.5, type == kMp3EncoderType ? 0.5 : 0.05);
    EXPECT_NEAR(sound.ToneLevel(1000), 0.5, 0.03);
    // The next type needs the whole disk to itself.
    std::filesystem::remove(file);
  }
}

TEST(M4AEncoder, KeepsItsTagsAndTriesItsStartAgain) {
  const std::filesystem::path file = TempDir() / "tagged.m4a";
  {
    auto encoder = CreateEncoder(file.c_str(), kM4aEncoderType, 96);
    ASSERT_NE(encoder, nullptr);
    // Tags are accepted before the first block as well as after it, as with the artist and genre
    // below.
    EXPECT_EQ(encoder->SetTag(L"Title", L"歌名"), 1);
    // A name outside the item list keeps every tag under its own name.
    EXPECT_EQ(encoder->SetTag(L"FROM", L"here"), 1);
    // AAC has no rate of 7000 Hz: the block is lost, and the next one starts the file.
    const std::vector<std::byte> odd = TonePcm(7000, 2, 16, 0.5);
    EXPECT_EQ(Write(*encoder, odd, 7000, 2, 16), Encoder::kWriteFailed);
    const std::vector<std::byte> pcm = TonePcm(44100, 2, 16, 1);
    // The failed start did not fix the format, or 44100 Hz would now be the wrong one.
    EXPECT_EQ(Write(*encoder, pcm, 44100, 2, 16), 44100);
    EXPECT_EQ(encoder->SetTag(L"artist", L"Someone"), 1);
    EXPECT_EQ(encoder->SetTag(L"genre", L"Pop"), 1);
    // A block was lost.
    EXPECT_FALSE(encoder->Finish());
  }
  // "Title" and "artist" both arrive as the standard items, whatever the case of their first
  // letter. The rate is that of the block that started the file.
  EXPECT_EQ(Probe(file, "format_tags=title,artist:stream=sample_rate"),
            "sample_rate=44100\nTAG:title=歌名\nTAG:artist=Someone\n");
  // Searched for as parts of the output, since the file may carry other tags in an order that
  // doesn't matter here.
  EXPECT_THAT(Probe(file, "format_tags"), testing::AllOf(testing::HasSubstr("TAG:genre=Pop"),
                                                         testing::HasSubstr("TAG:FROM=here")));
  EXPECT_NEAR(Sound::Decode(file).ToneLevel(1000), 0.5, 0.03);
}

// The library as the kernel loads it.
class CodecLibrary : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW((BinDir() / "codecs.dll").c_str());
    ASSERT_NE(module_, nullptr);
    get_class_ = reinterpret_cast<decltype(get_class_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    can_unload_ = reinterpret_cast<decltype(can_unload_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    ASSERT_TRUE(get_class_ && can_unload_);
  }
  void TearDown() override {
    // GoogleTest calls this even after a failed SetUp, when the module may be null. The test's own
    // pointers are released by then, which matters because their code lives in the library.
    if (module_) FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  // Valid only while the module is loaded.
  HRESULT(__stdcall* get_class_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(__stdcall* can_unload_)() = nullptr;
};

TEST_F(CodecLibrary, MakesItsEncodersAndUnloadsWhenAllAreGone) {
  base::ComPtr<IClassFactory> factory;
  EXPECT_EQ(get_class_(CLSID_NULL, IID_IClassFactory, factory.PutVoid()),
            CLASS_E_CLASSNOTAVAILABLE);
  // A refused class leaves no reference behind that would keep the library loaded.
  EXPECT_EQ(can_unload_(), S_OK);
  for (const CLSID& id : {kMp3EncoderClass, kM4aEncoderClass}) {
    ASSERT_EQ(get_class_(id, IID_IClassFactory, factory.PutVoid()), S_OK);
    // The factory alone keeps the library in use.
    EXPECT_EQ(can_unload_(), S_FALSE);
    base::ComPtr<ICodecEncoder> encoder;
    // The outer object is not null, which asks for aggregation. Any non-null object would do, and
    // the factory is at hand.
    EXPECT_EQ(factory->CreateInstance(factory.get(), IID_IUnknown, encoder.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(nullptr, ICodecEncoder::kIid, encoder.PutVoid()), S_OK);
    // With the factory gone, the encoder by itself has to hold the library.
    factory.reset();
    EXPECT_EQ(can_unload_(), S_FALSE);
    // Nothing to write to yet.
    const std::vector<std::byte> pcm(400);
    EXPECT_EQ(encoder->Write(pcm.data(), 400), E_UNEXPECTED);
    // Finishing an encoder that was never started is no error, unlike writing to it.
    EXPECT_EQ(encoder->Finish(), S_OK);
    encoder.reset();
    // Back to no references, which also gives the next class a clean start.
    EXPECT_EQ(can_unload_(), S_OK);
  }
}

TEST_F(CodecLibrary, RefusesBadSettings) {
  base::ComPtr<IClassFactory> factory;
  ASSERT_EQ(get_class_(kMp3EncoderClass, IID_IClassFactory, factory.PutVoid()), S_OK);
  base::ComPtr<ICodecMP3Config> mp3;
  ASSERT_EQ(factory->CreateInstance(nullptr, ICodecMP3Config::kIid, mp3.PutVoid()), S_OK);
  // The limits are tried from both sides: 0 and 321 are refused, while 320, the highest MP3 rate,
  // is taken.
  EXPECT_EQ(mp3->SetBitrate(0), E_INVALIDARG);
  EXPECT_EQ(mp3->SetBitrate(321), E_INVALIDARG);
  EXPECT_EQ(mp3->SetBitrate(320), S_OK);
  // Another interface of the same object, not a second encoder.
  const auto encoder = mp3.As<ICodecEncoder>();
  ASSERT_TRUE(encoder);
  EXPECT_EQ(encoder->Init(nullptr, nullptr), E_POINTER);
  // The MP3 encoder answers 0 to a tag, where the M4A encoder answers 1.
  EXPECT_EQ(encoder->SetTag(L"title", L"x"), 0);

  ASSERT_EQ(get_class_(kM4aEncoderClass, IID_IClassFactory, factory.PutVoid()), S_OK);
  base::ComPtr<ICodecM4AConfig> m4a;
  ASSERT_EQ(factory->CreateInstance(nullptr, ICodecM4AConfig::kIid, m4a.PutVoid()), S_OK);
  EXPECT_EQ(m4a->SetOutputPath(nullptr), E_POINTER);
  // The path is tried at once, so a missing folder shows here and not at Init.
  EXPECT_EQ(m4a->SetOutputPath((TempDir() / "missing" / "a.m4a").c_str()),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  const WAVEFORMATEX format = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  // Without a file.
  EXPECT_EQ(m4a.As<ICodecEncoder>()->Init(nullptr, &format), E_UNEXPECTED);
  ASSERT_EQ(m4a->SetOutputPath((TempDir() / "a.m4a").c_str()), S_OK);
  WAVEFORMATEX floats = format;
  floats.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  floats.wBitsPerSample = 32;
  // Float samples are refused, but the encoder can still be started with the integer format below.
  EXPECT_EQ(m4a.As<ICodecEncoder>()->Init(nullptr, &floats), E_INVALIDARG);
  EXPECT_EQ(m4a.As<ICodecEncoder>()->Init(nullptr, &format), S_OK);
  // An encoder is started once; from then on the bitrate can't be changed either.
  EXPECT_EQ(m4a.As<ICodecEncoder>()->Init(nullptr, &format), E_UNEXPECTED);
  EXPECT_EQ(m4a->SetBitrate(64), E_UNEXPECTED);
  // Three bytes are less than one frame of 4, and the pointer is null; the answer is E_INVALIDARG
  // rather than E_POINTER.
  EXPECT_EQ(m4a.As<ICodecEncoder>()->Write(nullptr, 3), E_INVALIDARG);
}

}  // namespace
}  // namespace tarvo::test
