// The ASP filter between a source and a sink of the tests' own. The wave subformats are the
// media subtypes of the same number.

#include <gmock/gmock.h>
#include <mmreg.h>

#include <cmath>
#include <numeric>

#include "audio/asp/asp_manager.h"
#include "audio/asp/audio_signal_processing_filter.h"
#include "core/media_time.h"
#include "core/pcm.h"
#include "support/filters/test_filters.h"

namespace tarvo::test {
namespace {

constexpr int kRate = 44100;

// Starts from the integer PCM type of the same width, so block size and byte rate already fit, and
// then marks it as float in two places that have to agree. A plain header says it in wFormatTag;
// an extensible one keeps its tag and says it in SubFormat.
MediaType FloatType(int channels, int bits = 32, bool extensible = false) {
  MediaType type = extensible
                       ? MakeExtensiblePcmType(kRate, channels, bits, DefaultChannelMask(channels))
                       : MakePcmType(kRate, channels, bits);
  type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
  auto* wave = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(type.pbFormat);
  if (extensible) {
    wave->SubFormat = MEDIASUBTYPE_IEEE_FLOAT;
  } else {
    wave->Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  }
  return type;
}

// Copies the values into the sample, so a temporary vector may be passed. Without `start` the
// sample carries no start time.
template <typename T>
TestSample MakeSample(const std::vector<T>& values, std::optional<REFERENCE_TIME> start = {}) {
  const auto bytes = std::as_bytes(std::span(values));
  return {.data = {bytes.begin(), bytes.end()}, .start = start};
}

class ASPFilterTest : public testing::Test {
 protected:
  std::unique_ptr<FilterChain> MakeChain(const MediaType& type) {
    return std::make_unique<FilterChain>(type, std::vector<IBaseFilter*>{filter_.get()});
  }

  // Has to be declared before filter_, whose initialiser uses it.
  const std::shared_ptr<ASPManager> manager_ = std::make_shared<ASPManager>();
  const ComPtr<IBaseFilter> filter_ = CreateAudioSignalProcessingFilter(manager_);
};

// A frame is 4 bytes, so 5880 bytes are 1470 frames or 1/30 s, and the second of sound fills 30
// such blocks. The ramp repeats after 65536 values, which is no multiple of a block, so a lost,
// repeated or swapped block shows in the comparison.
TEST_F(ASPFilterTest, CutsPcmIntoHalfBuffersStampedByTheirFrames) {
  const auto chain = MakeChain(MakePcmType(kRate, 2, 16));
  ASSERT_EQ(chain->Start(), S_OK);
  std::vector<int16_t> pcm(2 * kRate);
  std::iota(pcm.begin(), pcm.end(), 0);
  ASSERT_EQ(chain->source->Push(MakeSample(pcm, 0)), S_OK);

  EXPECT_EQ(chain->sink->input().media_type(), MakePcmType(kRate, 2, 16));
  EXPECT_EQ(chain->sink->Values<int16_t>(), pcm);
  int64_t frames = 0;
  for (const TestSample& sample : chain->sink->samples()) {
    EXPECT_LE(sample.data.size(), 5880u);
    // Stamps follow from the running frame count, not from adding up rounded durations. 1470
    // frames last 333,333.3 units: three times 333,333 gives 999,999, while 4410 frames taken at
    // once give 1,000,000.
    EXPECT_EQ(sample.start, MulDiv64(frames, kUnitsPerSecond, kRate));
    frames += sample.data.size() / 4;
    EXPECT_EQ(sample.stop, MulDiv64(frames, kUnitsPerSecond, kRate));
    EXPECT_TRUE(sample.sync_point);
  }
  EXPECT_EQ(chain->sink->samples().front().data.size(), 5880u);
}

TEST_F(ASPFilterTest, TurnsFloatsIntoSixteenBitPcm) {
  struct Case {
    int channels;
    bool extensible;
  };
  for (const Case c : {Case{2, false}, Case{2, true}, Case{6, true}}) {
    SCOPED_TRACE(testing::Message() << c.channels << (c.extensible ? " extensible" : ""));
    const ComPtr<IBaseFilter> filter = CreateAudioSignalProcessingFilter(manager_);
    FilterChain chain(FloatType(c.channels, 32, c.extensible), {filter.get()});
    ASSERT_EQ(chain.Start(), S_OK);
    std::vector<float> floats(c.channels * 3000);
    // The peaks of 1.2 lie beyond full scale, so the conversion has to clamp: 1.2 x 32767 would be
    // about 39320.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = std::sin(i * 0.01) * 1.2;
    ASSERT_EQ(chain.source->Push(MakeSample(floats, 0)), S_OK);

    const MediaType& output = chain.sink->input().media_type();
    EXPECT_EQ(output.subtype, MEDIASUBTYPE_PCM);
    const WAVEFORMATEX* wave = output.wave_format();
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    EXPECT_EQ(wave->nBlockAlign, 2 * c.channels);
    EXPECT_EQ(wave->nAvgBytesPerSec, 2u * c.channels * kRate);
    EXPECT_EQ(wave->nChannels, c.channels);
    // Six channels need the extensible header to carry the speaker mask. Stereo comes out with the
    // plain header even when its input was extensible.
    if (c.channels > 2) {
      ASSERT_EQ(wave->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
      const auto* extensible = output.FormatAs<WAVEFORMATEXTENSIBLE>();
      EXPECT_EQ(extensible->Samples.wValidBitsPerSample, 16);
      EXPECT_EQ(extensible->SubFormat, MEDIASUBTYPE_PCM);
      EXPECT_EQ(extensible->dwChannelMask, DefaultChannelMask(6));
    } else {
      EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
    }

    // Converted in one go here but block by block in the filter: the cuts must leave no trace in
    // the values.
    std::vector<int16_t> expected(floats.size());
    ConvertSamples(SampleFormat::kF32, floats.data(), SampleFormat::kS16, expected.data(),
                   floats.size());
    EXPECT_EQ(chain.sink->Values<int16_t>(), expected);
    EXPECT_EQ(*std::ranges::max_element(expected), 32767);  // Clamped.
  }
}

TEST_F(ASPFilterTest, PassesIntegerPcmAtItsOwnWidth) {
  for (const int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const ComPtr<IBaseFilter> filter = CreateAudioSignalProcessingFilter(manager_);
    FilterChain chain(MakePcmType(kRate, 2, bits), {filter.get()});
    ASSERT_EQ(chain.Start(), S_OK);
    std::vector<uint8_t> pcm(bits / 8 * 2 * 4410);
    // Counts through bytes rather than samples, which suits each width, the packed 24 bits
    // included.
    std::iota(pcm.begin(), pcm.end(), 0);
    ASSERT_EQ(chain.source->Push(MakeSample(pcm, 0)), S_OK);
    EXPECT_EQ(chain.sink->input().media_type(), MakePcmType(kRate, 2, bits));
    EXPECT_EQ(chain.sink->Values<uint8_t>(), pcm);
  }
}

// Besides what is not PCM or 32-bit float: widths and rates that no renderer takes, which the
// system's renderer would take and then fail on inside DirectSound.
TEST_F(ASPFilterTest, RefusesWhatIsNotPcmOrThirtyTwoBitFloatOrThatNoRendererTakes) {
  // Each of these three begins as a type that the filter takes and differs in one field, so the
  // refusal can only be due to that field.
  MediaType mp3 = MakePcmType(kRate, 2, 16);
  mp3.subtype = MEDIASUBTYPE_MPEG1AudioPayload;
  MediaType no_format = MakePcmType(kRate, 2, 16);
  no_format.formattype = FORMAT_None;
  MediaType video = MakePcmType(kRate, 2, 16);
  video.majortype = MEDIATYPE_Video;
  for (const MediaType& type :
       {FloatType(2, 64), mp3, no_format, video, MakePcmType(kRate, 2, 48),
        MakePcmType(kRate, 1, 64), MakePcmType(kRate, 2, 128), MakePcmType(kRate, 1, 1024),
        MakePcmType(99, 2, 16), MakePcmType(768'001, 2, 16)}) {
    const ComPtr<IBaseFilter> filter = CreateAudioSignalProcessingFilter(manager_);
    FilterChain chain(type, {filter.get()});
    EXPECT_EQ(chain.Connect(), VFW_E_NO_ACCEPTABLE_TYPES);
  }
}

// At 44100 Hz, 50 ms are 2205 of the 4410 frames. The 2205 that remain are cut into 1470 and 735,
// hence two samples; after the jump nothing is dropped and 1470 frames come three times.
TEST_F(ASPFilterTest, DropsWhatLiesBeforeTheSegmentAndRestartsAtADiscontinuity) {
  const auto chain = MakeChain(MakePcmType(kRate, 1, 16));
  ASSERT_EQ(chain->Start(), S_OK);
  std::vector<int16_t> pcm(4410);
  std::iota(pcm.begin(), pcm.end(), 0);
  constexpr REFERENCE_TIME kEarly = -500'000;  // 50 ms before the start.
  TestSample early = MakeSample(pcm, kEarly);
  early.discontinuity = true;
  ASSERT_EQ(chain->source->Push(early), S_OK);

  // The sound goes on from the very frame at the start of the segment, in blocks of 33.3 ms.
  std::vector<TestSample> samples = chain->sink->samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].stop, MulDiv64(1470, kUnitsPerSecond, kRate));
  EXPECT_EQ(chain->sink->Values<int16_t>(), std::vector<int16_t>(pcm.begin() + 2205, pcm.end()));
  // The flag marks the break itself, so it belongs to the first block after it; the next one
  // follows on without a gap.
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_FALSE(samples[1].discontinuity);

  chain->sink->Forget();
  TestSample jump = MakeSample(pcm, 50'000'000);
  jump.discontinuity = true;
  ASSERT_EQ(chain->source->Push(jump), S_OK);
  samples = chain->sink->samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].start, 50'000'000);
  EXPECT_TRUE(samples[0].discontinuity);
  EXPECT_FALSE(samples[1].discontinuity);
  // Time is counted from the new start; frames delivered before the jump do not enter into it.
  EXPECT_EQ(samples[1].start, 50'000'000 + MulDiv64(1470, kUnitsPerSecond, kRate));
}

// 4000 values are 2000 stereo frames, more than one block of 1470, so a later block is checked as
// well as the first. Volume 200 turns 1000 into 4162, about 12.4 dB, and not merely into 2000.
TEST_F(ASPFilterTest, HandsEveryBlockToTheManager) {
  const auto chain = MakeChain(MakePcmType(kRate, 2, 16));
  ASSERT_EQ(chain->Start(), S_OK);
  const int player = 0;
  // The address serves as the player's identity; the value behind it has no meaning.
  manager_->OnVolume(&player, 200);
  ASSERT_EQ(chain->source->Push(MakeSample(std::vector<int16_t>(4000, 1000), 0)), S_OK);
  EXPECT_THAT(chain->sink->Values<int16_t>(), testing::Each(4162));

  // A newer filter takes the manager over.
  const ComPtr<IBaseFilter> newer = CreateAudioSignalProcessingFilter(manager_);
  chain->sink->Forget();
  ASSERT_EQ(chain->source->Push(MakeSample(std::vector<int16_t>(4000, 1000), 0)), S_OK);
  // The older filter still delivers its sound, but the manager now leaves it untouched.
  EXPECT_THAT(chain->sink->Values<int16_t>(), testing::Each(1000));
}

}  // namespace
}  // namespace tarvo::test
