// The audio information extractor and the replay-gain object, as a host drives them through
// exports 7 and 1, judged against the samples that `sox` decodes.

#include <gmock/gmock.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "host/analysis/analysis_files.h"
#include "support/host_objects.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int64_t kFifteenSeconds = 15 * 44100;

// Keeps every block that it is given, and declines after `accepted` of them.
class BlockReceiver : public HostObject<IAudioSampleReceiver> {
 public:
  explicit BlockReceiver(int32_t block_frames, int accepted = INT_MAX)
      : block_frames_(block_frames), accepted_(accepted) {}

  // The blocks that arrive are ten times this size: 64 gives 640 frames, 1000 gives 10,000. A test
  // may also return 0, but a negative size is refused. The rate is kept so that a test can see
  // what was asked, and how often.
  int32_t __stdcall GetBlockFrames(int32_t sample_rate) override {
    asked_rates.push_back(sample_rate);
    return block_frames_;
  }
  bool __stdcall Receive(IAudioSample* sample) override {
    bits = sample->GetBits();
    channels = sample->GetChannels();
    sample_rate = sample->GetSampleRate();
    frames.push_back(sample->GetFrameCount());
    const auto* data = static_cast<const char*>(sample->GetData());
    // The data is copied during the call, so the receiver keeps no pointer into the sample. 640
    // mono frames of 16 bits are 640 x 1 x 16 / 8 = 1280 bytes.
    bytes.append(data, int64_t{frames.back()} * channels * bits / 8);
    if (bits == 16) {
      const auto* values = reinterpret_cast<const int16_t*>(data);
      samples.insert(samples.end(), values, values + int64_t{frames.back()} * channels);
    }
    // Counted after the block is stored: with `accepted` at 1 the first block is kept and the
    // answer is already false.
    return std::ssize(frames) < accepted_;
  }

  std::vector<int32_t> asked_rates;
  std::vector<int32_t> frames;
  std::string bytes;
  std::vector<int16_t> samples;  // Of 16-bit blocks.
  int32_t bits = 0;
  int32_t channels = 0;
  int32_t sample_rate = 0;

 private:
  const int32_t block_frames_;
  const int accepted_;
};

class SpectrumReceiver : public HostObject<IAudioSpectrumReceiver> {
 public:
  explicit SpectrumReceiver(int accepted = INT_MAX) : accepted_(accepted) {}

  bool __stdcall OnSpectrum(IAudioSpectrum* spectrum) override {
    const int32_t* data = spectrum->GetData();
    // Copies the values, as the tests look at them after the generator has returned.
    spectra.emplace_back(data, data + spectrum->GetSize());
    return std::ssize(spectra) < accepted_;
  }

  std::vector<std::vector<int32_t>> spectra;

 private:
  const int accepted_;
};

std::vector<int16_t> Samples(const std::string& raw) {
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return samples;
}

// What the resampler should give: every `step`-th frame from `first`, folded to mono.
std::vector<int16_t> FoldedEvery(const std::vector<int16_t>& stereo, size_t first, size_t step,
                                 size_t count) {
  std::vector<int16_t> mono;
  // Only `count` ends the loop, so the source must be long enough. For 860 frames from 282,240 in
  // steps of 441, the last one read is 661,059, just inside the 661,500 of the file.
  for (size_t frame = first; mono.size() < count; frame += step) {
    // The sum is an int and cannot overflow, and the division rounds towards zero: -3 and 0 give
    // -1.
    mono.push_back(static_cast<int16_t>((stereo[2 * frame] + stereo[2 * frame + 1]) / 2));
  }
  return mono;
}

TEST(AudioAnalysisTest, FactoriesAndTheReplayGain) {
  EXPECT_EQ(kCreateAudioInformationExtracter.From(PlayerLibrary())(nullptr), E_POINTER);
  EXPECT_EQ(kCreateReplayGainCalc.From(PlayerLibrary())(nullptr), E_POINTER);

  const base::ComPtr<IReplayGainCalc> calc = NewReplayGainCalc();
  ASSERT_TRUE(calc);
  // The result is 0.0 in every state tried here: before Init, with a real file, with the flag set
  // and cleared, and after a null path.
  EXPECT_EQ(calc->GetResult(), 0.0);
  calc->Init(NoiseWave(16, 2).c_str(), 7);
  calc->SetFlag();
  EXPECT_EQ(calc->GetResult(), 0.0);
  calc->ClearFlag();
  calc->Init(nullptr, 0);
  EXPECT_EQ(calc->GetResult(), 0.0);
  base::ComPtr<IUnknown> unknown;
  EXPECT_EQ(calc->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
}

TEST(AudioAnalysisTest, NothingOpenGivesNothing) {
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  // A value that no real format has shows whether GetFormat wrote anything. Null stands for a
  // field that the caller does not want.
  int32_t bits = -5;
  int64_t frames = -5;
  extracter->GetFormat(&bits, nullptr, nullptr, &frames, nullptr);
  EXPECT_EQ(bits, -5);
  EXPECT_EQ(frames, -5);
  EXPECT_FALSE(extracter->Seek(1.0));
  const auto receiver = MakeHostObject<BlockReceiver>(0);
  EXPECT_FALSE(extracter->AttachResampler(16, 1, 100, true, receiver.get()));
  const int32_t index = 0;
  IAudioSampleReceiver* const receivers[] = {receiver.get()};
  EXPECT_FALSE(extracter->AttachChannelSplitter(&index, 1, 0, receivers));
  EXPECT_FALSE(extracter->Open((TempDir() / L"missing.wav").c_str()));
  EXPECT_THAT(receiver->frames, IsEmpty());
}

TEST(AudioAnalysisTest, FormatOfAWaveFile) {
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(ToneWave({440, 0}, kFifteenSeconds).c_str()));
  int32_t bits = 0, channels = 0, rate = 0, bit_rate = 0;
  int64_t frames = 0;
  extracter->GetFormat(&bits, &channels, &rate, &frames, &bit_rate);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(frames, kFifteenSeconds);
  // 44,100 frames x 2 channels x 16 bits are 1,411,200 bits per second, given in thousands and cut
  // to a whole number.
  EXPECT_EQ(bit_rate, 1411);
  // A failed open keeps what was open.
  EXPECT_FALSE(extracter->Open((TempDir() / L"missing.wav").c_str()));
  extracter->GetFormat(nullptr, nullptr, &rate, nullptr, nullptr);
  EXPECT_EQ(rate, 44100);
}

TEST(AudioAnalysisTest, TheResamplerFoldsAndKeepsEveryNthFrame) {
  const std::filesystem::path file = ToneWave({440, 0}, kFifteenSeconds);
  const std::vector<int16_t> stereo = Samples(SoxRaw(file));
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(file.c_str()));

  // 441 frames to one; blocks of ten times 64 x 441 frames are read, 282,240 of them.
  const auto first = MakeHostObject<BlockReceiver>(64, /*accepted=*/1);
  ASSERT_TRUE(extracter->AttachResampler(16, 1, 100, false, first.get()));
  EXPECT_THAT(first->asked_rates, ElementsAre(100));
  EXPECT_THAT(first->frames, ElementsAre(640));  // Then it declined.
  EXPECT_EQ(first->bits, 16);
  EXPECT_EQ(first->channels, 1);
  EXPECT_EQ(first->sample_rate, 100);
  EXPECT_EQ(first->samples, FoldedEvery(stereo, 0, 441, 640));

  // The next one goes on where the first stopped; the rest of 97,020 frames is long enough.
  const auto rest = MakeHostObject<BlockReceiver>(64);
  ASSERT_TRUE(extracter->AttachResampler(16, 1, 100, false, rest.get()));
  // The first receiver used 282,240 of the 661,500 frames. The next block takes as many again, and
  // the 97,020 left over give 97,020 / 441 = 220.
  EXPECT_THAT(rest->frames, ElementsAre(640, 220));
  EXPECT_EQ(rest->samples, FoldedEvery(stereo, 282240, 441, 860));

  // After a seek, from there.
  ASSERT_TRUE(extracter->Seek(0.0));
  const auto again = MakeHostObject<BlockReceiver>(0);
  // 44,100 / 22,050 keeps every second frame, so 330,750 come out. All blocks are compared as one
  // run, which would show a gap or an overlap between them.
  ASSERT_TRUE(extracter->AttachResampler(16, 1, 22050, false, again.get()));
  EXPECT_EQ(again->samples, FoldedEvery(stereo, 0, 2, kFifteenSeconds / 2));
}

TEST(AudioAnalysisTest, TheResamplerRefusesWhatItCannotDo) {
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(ToneWave({440, 0}, 44100).c_str()));
  struct Case {
    int32_t bits, channels, rate, block_frames;
  };
  // Each case differs in one field from a request that works: the width, the channels, a rate of
  // 0, a rate above the file's 44,100, and a negative block size.
  for (const Case& c :
       {Case{8, 1, 100, 0}, {16, 2, 100, 0}, {16, 1, 0, 0}, {16, 1, 48000, 0}, {16, 1, 100, -1}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " " << c.channels << " " << c.rate);
    const auto receiver = MakeHostObject<BlockReceiver>(c.block_frames);
    EXPECT_FALSE(extracter->AttachResampler(c.bits, c.channels, c.rate, true, receiver.get()));
    EXPECT_THAT(receiver->frames, IsEmpty());
  }
  EXPECT_FALSE(extracter->AttachResampler(16, 1, 100, true, nullptr));
}

int32_t ReadS24(const char* bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes);
  // Only the top byte carries the sign. FF FF FF gives -1 x 65,536 + 65,535 = -1.
  return static_cast<int8_t>(b[2]) * 0x10000 + (b[1] << 8 | b[0]);
}

TEST(AudioAnalysisTest, TheResamplerKeepsTheWidthOfTheSource) {
  const std::filesystem::path file = NoiseWave(24, 2, 1);
  const std::string stereo = SoxRaw(file);
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(file.c_str()));
  const auto receiver = MakeHostObject<BlockReceiver>(0);
  // Asks for 16 bits and still gets 24, the width of the file. The step is 44,100 / 1000 cut to
  // 44, so the output is slightly more than 1000 frames for one second.
  ASSERT_TRUE(extracter->AttachResampler(16, 1, 1000, false, receiver.get()));
  EXPECT_EQ(receiver->bits, 24);
  ASSERT_EQ(receiver->bytes.size(), 3u * 1003);  // Frames 0, 44, ... 44,088.
  for (size_t i = 0; i < receiver->bytes.size() / 3; ++i) {
    // A source frame has two channels of three bytes, so output frame 1 comes from byte 1 x 44 x 6
    // = 264.
    const char* frame = stereo.data() + i * 44 * 6;
    const int32_t expected = (ReadS24(frame) + ReadS24(frame + 3)) / 2;
    ASSERT_EQ(ReadS24(receiver->bytes.data() + 3 * i), expected) << i;
  }
}

TEST(AudioAnalysisTest, TheChannelSplitterGivesOneChannel) {
  const std::filesystem::path file = NoiseWave(16, 2);
  // sox counts channels from 1 and the splitter from 0, so "2" here and index 1 below both mean
  // the right channel.
  const std::vector<int16_t> right = Samples(SoxRaw(file, "2"));
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(file.c_str()));

  const int32_t one = 1;
  const auto receiver = MakeHostObject<BlockReceiver>(1000);
  IAudioSampleReceiver* receivers[] = {receiver.get()};
  ASSERT_TRUE(extracter->AttachChannelSplitter(&one, 1, 0, receivers));
  EXPECT_EQ(receiver->channels, 1);
  // Noise does not repeat, so equality over the whole length shows that the blocks arrive complete
  // and in order.
  EXPECT_EQ(receiver->samples, right);
  ASSERT_EQ(receiver->frames.size(), 14u);  // 132,300 frames in blocks of 10,000.
  EXPECT_THAT(std::vector(receiver->frames.begin(), receiver->frames.end() - 1), Each(10000));
  EXPECT_EQ(receiver->frames.back(), 2300);

  // One that declines gets no more.
  ASSERT_TRUE(extracter->Seek(0.0));
  const auto declining = MakeHostObject<BlockReceiver>(1000, /*accepted=*/2);
  receivers[0] = declining.get();
  // Declining is no failure: the call still returns true.
  EXPECT_TRUE(extracter->AttachChannelSplitter(&one, 1, 0, receivers));
  EXPECT_THAT(declining->frames, ElementsAre(10000, 10000));

  // Channels that the file does not have give nothing, and no fault.
  for (const int32_t index : {-1, 2, INT_MIN}) {
    // The splitter reads on from the current position, so each pass has to start with a seek.
    // Without it an empty result could simply mean the end of the file.
    ASSERT_TRUE(extracter->Seek(0.0));
    const auto none = MakeHostObject<BlockReceiver>(0);
    receivers[0] = none.get();
    EXPECT_TRUE(extracter->AttachChannelSplitter(&index, 1, 0, receivers));
    EXPECT_THAT(none->frames, IsEmpty());
  }

  // One channel at a time, and receivers for all.
  const int32_t two[] = {0, 1};
  EXPECT_FALSE(extracter->AttachChannelSplitter(two, 2, 0, receivers));
  EXPECT_FALSE(extracter->AttachChannelSplitter(&one, 1, 0, nullptr));
  // A null entry inside the array is refused just as a null array is.
  receivers[0] = nullptr;
  EXPECT_FALSE(extracter->AttachChannelSplitter(&one, 1, 0, receivers));
}

// A sine at the centre of bin 64 of a 1024-point FFT at 44.1 kHz, and one at bin 128.
constexpr double kBin64 = 44100.0 * 64 / 1024;
// Bin k lies at k x 44,100 / 1024 Hz, so these are 2756.25 and 5512.5 Hz. Every 1024 frames then
// hold exactly 64 or 128 cycles; a tone between two bins would spread over its neighbours and
// break the limits below.
constexpr double kBin128 = 44100.0 * 128 / 1024;

void ExpectPeakAt(const std::vector<int32_t>& spectrum, size_t bin) {
  // A real signal of 1024 points has 1024 / 2 + 1 = 513 bins, from 0 Hz to half the sample rate.
  // The check also protects the indexing below.
  ASSERT_EQ(spectrum.size(), 513u);
  // Amplitude 0.5 is 16384 steps, which the FFT's scaling halves.
  EXPECT_NEAR(spectrum[bin], 8192, 80);
  for (size_t i = 0; i < spectrum.size(); ++i) {
    if (i != bin) {
      ASSERT_LT(spectrum[i], 40) << "bin " << i;
    }
  }
}

TEST(AudioAnalysisTest, TheSpectrumShowsTheTone) {
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(ToneWave({kBin64}, 102400).c_str()));
  const int32_t index = 0;
  const auto receiver = MakeHostObject<SpectrumReceiver>();
  IAudioSpectrumReceiver* receivers[] = {receiver.get()};
  ASSERT_TRUE(extracter->AttachSpectrumGenerator(&index, 1, 1024, receivers));
  // 102,400 frames are 100 pieces of 1024 without overlap, one spectrum each.
  ASSERT_EQ(receiver->spectra.size(), 100u);
  for (const std::vector<int32_t>& spectrum : receiver->spectra) ExpectPeakAt(spectrum, 64);

  // One that declines gets no more.
  ASSERT_TRUE(extracter->Seek(0.0));
  const auto declining = MakeHostObject<SpectrumReceiver>(3);
  receivers[0] = declining.get();
  EXPECT_TRUE(extracter->AttachSpectrumGenerator(&index, 1, 1024, receivers));
  EXPECT_EQ(declining->spectra.size(), 3u);

  // Sizes that the FFT cannot take, and a missing receiver.
  ASSERT_TRUE(extracter->Seek(0.0));
  // The seek leaves plenty to read, so a refusal has to come from the size and not from the end of
  // the file.
  for (const int32_t size : {1023, 1, 0, -2}) {
    EXPECT_FALSE(extracter->AttachSpectrumGenerator(&index, 1, size, receivers)) << size;
  }
  receivers[0] = nullptr;
  EXPECT_FALSE(extracter->AttachSpectrumGenerator(&index, 1, 1024, receivers));
  EXPECT_FALSE(extracter->AttachSpectrumGenerator(&index, 0, 1024, receivers));
  // None of the refused calls reached the receiver, whose count is still that of the pass before.
  EXPECT_EQ(declining->spectra.size(), 3u);
}

TEST(AudioAnalysisTest, EachChannelGetsItsOwnSpectra) {
  const base::ComPtr<IAudioInformationExtracter> extracter = NewExtracter();
  ASSERT_TRUE(extracter->Open(ToneWave({kBin64, kBin128}, 51200).c_str()));
  // Receiver i belongs to the channel at indices[i], not to channel i. The reversed order, with a
  // different tone on each channel, would reveal a mix-up.
  const int32_t indices[] = {1, 0};
  const auto right = MakeHostObject<SpectrumReceiver>();
  const auto left = MakeHostObject<SpectrumReceiver>();
  IAudioSpectrumReceiver* receivers[] = {right.get(), left.get()};
  ASSERT_TRUE(extracter->AttachSpectrumGenerator(indices, 2, 1024, receivers));
  ASSERT_EQ(right->spectra.size(), 50u);
  ASSERT_EQ(left->spectra.size(), 50u);
  // The first spectrum of one channel and the last of the other show that the pairing holds from
  // the beginning to the end.
  ExpectPeakAt(right->spectra.front(), 128);
  ExpectPeakAt(left->spectra.back(), 64);
}

}  // namespace
}  // namespace tarvo::test
