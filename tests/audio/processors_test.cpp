// The equaliser, the spectrum analyser, the amplifier and the recorder, each on blocks in memory.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/asp/iir_coefficients.h"
#include "audio/asp/iir_eq.h"
#include "audio/asp/record_asp.h"
#include "audio/asp/spectrum.h"
#include "audio/asp/volume_amplifier.h"
#include "audio/volume.h"
#include "core/pcm.h"
#include "support/host_objects.h"
#include "support/sound.h"

namespace tarvo {
namespace {

using test::Sound;

constexpr PcmFormat kStereo16{.sample_rate = 44100, .channels = 2, .bits = 16};

// Each tone has the full amplitude, so their number times the amplitude must stay within 1 or the
// cast to int16_t goes out of range: two tones at 0.3 reach at most 0.6. Every channel gets the
// same value.
std::vector<int16_t> Tones(const std::vector<double>& hertz, double seconds, double amplitude,
                           const PcmFormat& format = kStereo16) {
  // A fraction of a frame is dropped: 0.003 seconds at 44100 Hz is 132.3 and gives 132 frames.
  const size_t frames = static_cast<size_t>(seconds * format.sample_rate);
  std::vector<int16_t> samples(frames * format.channels);
  for (size_t frame = 0; frame < frames; ++frame) {
    double value = 0;
    for (double f : hertz)
      value += amplitude * std::sin(2 * std::numbers::pi * f * frame / format.sample_rate);
    for (int channel = 0; channel < format.channels; ++channel)
      samples[frame * format.channels + channel] = static_cast<int16_t>(value * 32767);
  }
  return samples;
}

// A view, not a copy: what a processor writes lands in the caller's vector, which must not be
// resized while the view is in use.
std::span<std::byte> Bytes(std::vector<int16_t>& samples) {
  return std::as_writable_bytes(std::span(samples));
}

// The rate is fixed, so this suits only sound made at 44100 Hz.
double Level(const std::vector<int16_t>& samples, double hertz, int channels = 2) {
  return Sound::FromPcm16(samples, 44100, channels).ToneLevel(hertz);
}

TEST(IIRCoefficients, MatchTheReferenceRowsOfThe44kHzTable) {
  const IIRCoefficientTable& table = ChooseCoefficients(44100);
  struct Row {
    int band;
    float beta, alpha, gamma;
  };
  // The first, a middle and the last band, so that a shifted or reversed table shows up.
  for (const Row& row : {Row{0, 0.996881783f, 0.00155912107f, 1.99686229f},
                         Row{5, 0.904163063f, 0.0479184575f, 1.88486910f},
                         Row{9, 0.241981193f, 0.379009396f, -0.808450878f}}) {
    SCOPED_TRACE(row.band);
    EXPECT_FLOAT_EQ(table[row.band].beta, row.beta);
    EXPECT_FLOAT_EQ(table[row.band].alpha, row.alpha);
    EXPECT_FLOAT_EQ(table[row.band].gamma, row.gamma);
  }
  // Other rates have tables of their own; unknown ones use that of 44100 Hz.
  EXPECT_NE(ChooseCoefficients(48000)[9].gamma, table[9].gamma);
  EXPECT_NE(ChooseCoefficients(22050)[9].gamma, table[9].gamma);
  EXPECT_NE(ChooseCoefficients(11025)[7].gamma, ChooseCoefficients(22050)[7].gamma);
  // The addresses are compared: an unknown rate gets the very same table, not one with equal
  // values.
  EXPECT_EQ(&ChooseCoefficients(96000), &table);
}

TEST(IIREq, PassesTheBlockByWhileFlat) {
  const std::vector<int16_t> original = Tones({1000}, 0.1, 0.5);
  std::vector<int16_t> block = original;
  IIREq eq;
  // False means that the block was left as it was, which the comparisons with the original
  // confirm.
  EXPECT_FALSE(eq.Process(Bytes(block), kStereo16));
  eq.SetBandGain(3, 1e-7f);  // Maps to a gain of less than 1e-7.
  // The bands run from 0 to 9. Indices on either side are ignored, so the equaliser stays flat
  // despite the large gains.
  eq.SetBandGain(10, 12);
  eq.SetBandGain(-1, 12);
  EXPECT_FALSE(eq.Process(Bytes(block), kStereo16));
  EXPECT_EQ(block, original);

  eq.SetPreamp(0);
  eq.SetBandGain(3, 0);
  PcmFormat odd = kStereo16;
  // A width of 12 bits has no sample format here. The block passes untouched although band 5 is
  // now raised, so it is the width and not flatness that makes Process return false.
  odd.bits = 12;
  eq.SetBandGain(5, 12);
  EXPECT_FALSE(eq.Process(Bytes(block), odd));
  EXPECT_EQ(block, original);
}

TEST(IIREq, ABandRaisesItsOwnFrequencyAndLeavesADistantOneAlone) {
  const std::vector<int16_t> original = Tones({1000, 8000}, 1, 0.1);
  struct Case {
    SampleFormat width;
    float value;
  };
  using enum SampleFormat;
  for (const Case c :
       {Case{kS16, 12}, Case{kS16, -12}, Case{kU8, 12}, Case{kS24, 12}, Case{kS32, 12}}) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.width) << " " << c.value);
    const int bytes = static_cast<int>(BytesPerSample(c.width));
    std::vector<std::byte> block(original.size() * bytes);
    // The sound is made and measured in 16 bits and converted only around the equaliser, so one
    // meter serves every width.
    ConvertSamples(kS16, original.data(), c.width, block.data(), original.size());
    IIREq eq;
    eq.SetBandGain(5, c.value);  // 1000 Hz.
    EXPECT_TRUE(eq.Process(block, {.sample_rate = 44100, .channels = 2, .bits = 8 * bytes}));
    std::vector<int16_t> result(original.size());
    ConvertSamples(c.width, block.data(), kS16, result.data(), result.size());

    const double change = test::Decibels(Level(result, 1000) / Level(original, 1000));
    // Negating the change for a cut lets one threshold serve both directions: a gain of -12 must
    // lower the tone by more than 3 dB.
    EXPECT_GT(c.value > 0 ? change : -change, 3);
    // 8000 Hz lies three octaves above the raised band, far enough that half a decibel is all it
    // may move.
    EXPECT_NEAR(test::Decibels(Level(result, 8000) / Level(original, 8000)), 0, 0.5);
  }
}

TEST(IIREq, ThePreampScalesEvenWithoutBands) {
  std::vector<int16_t> block = Tones({1000}, 0.5, 0.1);
  const double before = Level(block, 1000);
  IIREq eq;
  // 60 tenths are 6 dB, about a factor of two, which takes the amplitude of 0.1 to 0.2 and so
  // stays clear of clipping.
  eq.SetPreamp(60);  // Tenths of a decibel.
  EXPECT_TRUE(eq.Process(Bytes(block), kStereo16));
  EXPECT_NEAR(test::Decibels(Level(block, 1000) / before), 6, 0.05);
}

TEST(IIREq, EachEqualiserKeepsItsOwnHistory) {
  const std::vector<int16_t> sound = Tones({440, 1000}, 0.2, 0.3);
  // Feeds the sound through eq block by block and returns all that comes out. When another
  // equaliser is given, it gets a block of its own after each one, so any history shared between
  // the two would show in the result.
  const auto run = [&](IIREq& eq, IIREq* other) {
    std::vector<int16_t> result;
    // Odd block lengths, so that shared history indexes would no longer line up.
    for (size_t at = 0; at < sound.size(); at += 2 * 331) {
      // 331 frames of two samples each. The 8820 frames make 26 such blocks and a last one of 214,
      // which min() keeps inside the sound.
      std::vector<int16_t> block(sound.begin() + at,
                                 sound.begin() + std::min(sound.size(), at + 2 * 331));
      eq.Process(Bytes(block), kStereo16);
      result.insert(result.end(), block.begin(), block.end());
      if (other) {
        // The other tone and the other length, 132 frames, would both disturb a history held in
        // common.
        std::vector<int16_t> noise = Tones({3000}, 0.003, 0.2);
        other->Process(Bytes(noise), kStereo16);
      }
    }
    return result;
  };
  IIREq alone, first, second;
  for (IIREq* eq : {&alone, &first, &second}) eq->SetBandGain(4, 10);
  // Exact equality is asked for, since the same input with the same history must give the same
  // samples.
  EXPECT_EQ(run(first, &second), run(alone, nullptr));
}

TEST(IIREq, ChannelsPastTheEighthPassUnfiltered) {
  constexpr PcmFormat kNine{.sample_rate = 44100, .channels = 9, .bits = 16};
  // All nine channels carry the same wave, so a difference between them can come only from the
  // equaliser.
  const std::vector<int16_t> original = Tones({1000}, 0.2, 0.2, kNine);
  std::vector<int16_t> block = original;
  IIREq eq;
  eq.SetBandGain(5, 12);
  EXPECT_TRUE(eq.Process(Bytes(block), kNine));
  for (int channel = 0; channel < 9; ++channel) {
    SCOPED_TRACE(channel);
    bool same = true;
    // Steps through the samples of one channel. Channels 0 to 7 must differ somewhere from the
    // original, and channel 8 nowhere.
    for (size_t i = channel; i < block.size(); i += 9) same &= block[i] == original[i];
    EXPECT_EQ(same, channel == 8);
  }
}

TEST(IIREq, ARateChangeStartsAfreshWithThatRatesTable) {
  constexpr PcmFormat k48kHz{.sample_rate = 48000, .channels = 2, .bits = 16};
  IIREq used, fresh;
  for (IIREq* eq : {&used, &fresh}) eq->SetBandGain(9, 12);
  std::vector<int16_t> earlier = Tones({12000}, 0.1, 0.3);
  // Leaves history at 44100 Hz behind in one of the two equalisers. If it survived the change of
  // rate, the two outputs below would differ.
  used.Process(Bytes(earlier), kStereo16);

  const std::vector<int16_t> original = Tones({15000}, 0.1, 0.3, k48kHz);
  std::vector<int16_t> block = original, expected = original;
  used.Process(Bytes(block), k48kHz);
  fresh.Process(Bytes(expected), k48kHz);
  EXPECT_EQ(block, expected);
  // Guards against both equalisers agreeing merely because neither did anything.
  EXPECT_NE(block, original);
}

TEST(IIREq, ClampsWhatExceedsFullScale) {
  const std::vector<int16_t> original = Tones({1000}, 0.2, 0.9);
  std::vector<int16_t> block = original;
  IIREq eq;
  // The tone is already at 0.9 of full scale and sits on the raised band, so its peaks must run
  // over.
  eq.SetBandGain(5, 20);
  eq.Process(Bytes(block), kStereo16);
  EXPECT_EQ(*std::ranges::max_element(block), 32767);
  // Either -32767 or -32768 will do as the lower limit.
  EXPECT_LE(*std::ranges::min_element(block), -32767);
  // Clamped rather than wrapped around: loud input keeps its sign.
  for (size_t i = 0; i < block.size(); ++i) {
    // Quiet samples are left out, because near a zero crossing the filter may rightly change the
    // sign.
    if (std::abs(original[i]) > 16000) {
      ASSERT_EQ(block[i] > 0, original[i] > 0) << i;
    }
  }
}

TEST(Spectrum, PeaksAtTheBinOfTheFirstChannelsTone) {
  constexpr double kHertz = 1000;
  std::vector<int16_t> block = Tones({kHertz}, 4096.0 / 44100, 0.5);
  // Odd indices are the right channel of the interleaved pairs.
  for (size_t i = 1; i < block.size(); i += 2) block[i] = 0;  // Only the left channel sounds.
  Spectrum spectrum;
  EXPECT_TRUE(spectrum.Process(Bytes(block), kStereo16));
  const std::span<const float> magnitudes = spectrum.magnitudes();
  ASSERT_EQ(magnitudes.size(), 1024u);
  const auto peak = std::ranges::max_element(magnitudes) - magnitudes.begin();
  // The first magnitude stands for bin 1, not for the constant part in bin 0, hence the added one.
  // The tone may fall between two bins, so the peak may be off by one bin's width.
  EXPECT_NEAR((peak + 1) * 44100.0 / Spectrum::kFftSize, kHertz, 44100.0 / Spectrum::kFftSize);
  // A bin at three times the index is well away from the tone and must hold next to nothing.
  EXPECT_GT(magnitudes[peak], 100 * magnitudes[peak * 3]);

  // The right channel is not heard.
  for (size_t i = 0; i < block.size(); i += 2) std::swap(block[i], block[i + 1]);
  spectrum.Process(Bytes(block), kStereo16);
  EXPECT_EQ(*std::ranges::max_element(spectrum.magnitudes()), 0);
}

TEST(Spectrum, AnalysesHalfOfTheFramesAndPublishesHalfOfThose) {
  Spectrum spectrum;
  // Of 1000 frames 500 are analysed, and half of those, 250, become magnitudes.
  std::vector<int16_t> block = Tones({1000}, 1000.0 / 44100, 0.5);
  EXPECT_TRUE(spectrum.Process(Bytes(block), kStereo16));
  EXPECT_EQ(spectrum.magnitudes().size(), 250u);

  // Half of one frame rounds down to none. The result is then empty rather than left over from the
  // block before.
  std::vector<int16_t> frame = {1000, 1000};
  EXPECT_FALSE(spectrum.Process(Bytes(frame), kStereo16));
  EXPECT_TRUE(spectrum.magnitudes().empty());

  PcmFormat odd = kStereo16;
  // Unlike the equaliser, which turns this width down, the analyser returns true and publishes
  // zeros.
  odd.bits = 12;  // Heard as silence.
  EXPECT_TRUE(spectrum.Process(Bytes(block), odd));
  EXPECT_EQ(*std::ranges::max_element(spectrum.magnitudes()), 0);
}

// Writes the values as little-endian samples. Sample must be exactly as wide as bytes, except at 3
// bytes, where WriteS24 does the work and Sample is not used.
template <typename Sample>
std::vector<std::byte> Pack(const std::vector<int32_t>& values, int bytes) {
  std::vector<std::byte> block(values.size() * bytes);
  for (size_t i = 0; i < values.size(); ++i) {
    if (bytes == 3) {
      WriteS24(&block[3 * i], values[i]);
    } else {
      const auto value = static_cast<Sample>(values[i]);
      std::memcpy(&block[bytes * i], &value, bytes);
    }
  }
  return block;
}

// The reverse of Pack. 8-bit samples come back unsigned and the wider ones with their sign, so the
// results compare directly with the table's values. The block's size must be a multiple of bytes.
std::vector<int32_t> Unpack(const std::vector<std::byte>& block, int bytes) {
  std::vector<int32_t> values;
  for (size_t at = 0; at < block.size(); at += bytes) {
    if (bytes == 1) values.push_back(static_cast<uint8_t>(block[at]));
    // The cast to int16_t restores the sign that joining two unsigned bytes loses.
    if (bytes == 2) values.push_back(int16_t(uint16_t(block[at]) | uint16_t(block[at + 1]) << 8));
    if (bytes == 3) values.push_back(ReadS24(&block[at]));
    if (bytes == 4) {
      int32_t value;
      std::memcpy(&value, &block[at], 4);
      values.push_back(value);
    }
  }
  return values;
}

// Level 200 multiplies by about 4.162277, and fractions are cut towards zero: 1000 becomes 4162
// and -1000 becomes -4162. 8-bit samples are scaled around their midpoint of 128: 138 is 10 above
// it, which grows to 41 and gives 169, while 118 gives 87. Products out of range stop at the limit
// of the width, so -3000000 in 24 bits ends at -8388608.
TEST(VolumeAmplifier, RaisesTruncatesAndSaturatesEveryWidth) {
  struct Case {
    int level;
    int bits;
    std::vector<int32_t> in, out;
  };
  const std::vector<Case> cases = {
      {100, 16, {30000, -5}, {30000, -5}},
      {150, 16, {30000, -30000, 1000, -1000}, {32767, -32768, 2471, -2471}},
      {200, 16, {1000, -1000}, {4162, -4162}},
      {200, 8, {128, 138, 118, 250, 5}, {128, 169, 87, 255, 0}},
      {200, 24, {1000000, -3000000}, {4162277, -8388608}},
      {200, 32, {1000000, 2000000000, -2000000000}, {4162277, 2147483647, -2147483648}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " at " << c.bits);
    const int bytes = c.bits / 8;
    // The sample type has to be fixed at compile time, hence a choice among three calls; 24 and 32
    // bits share the last one.
    std::vector<std::byte> block = bytes == 1   ? Pack<uint8_t>(c.in, 1)
                                   : bytes == 2 ? Pack<int16_t>(c.in, 2)
                                                : Pack<int32_t>(c.in, bytes);
    VolumeAmplifier amplifier;
    amplifier.SetLevel(c.level);
    amplifier.Process(block, {.sample_rate = 44100, .channels = 1, .bits = c.bits});
    EXPECT_EQ(Unpack(block, bytes), c.out);
  }
}

// Linear volume runs from 0 to 10000 and millibels are hundredths of a decibel: 5000 is half, and
// 2000 * log10(0.5) is -602.06, rounded to -602. Zero has no logarithm and maps to the floor of
// -10000.
TEST(VolumeConversions, MatchTheReferenceValues) {
  EXPECT_EQ(LinearToMillibels(0), -10000);
  EXPECT_EQ(LinearToMillibels(10000), 0);
  EXPECT_EQ(LinearToMillibels(5000), -602);
  EXPECT_EQ(LinearToMillibels(100), -4000);
  EXPECT_EQ(LinearToMillibels(1), -8000);
  EXPECT_EQ(MillibelsToLinear(0), 10000);
  EXPECT_EQ(MillibelsToLinear(-10000), 0);
  EXPECT_EQ(MillibelsToLinear(-602), 5000);
  // 9990 lies at -0.87 millibels and rounds to -1, which converts back to 9988. 9999 lies at
  // -0.09, rounds to 0 and comes back as full volume.
  EXPECT_EQ(MillibelsToLinear(LinearToMillibels(9990)), 9988);
  EXPECT_EQ(MillibelsToLinear(LinearToMillibels(9999)), 10000);
  // Rounding to whole millibels can be off by half of one, which near full volume is almost 6
  // steps of the linear scale.
  for (int linear = 1; linear <= 10000; ++linear)
    ASSERT_NEAR(MillibelsToLinear(LinearToMillibels(linear)), linear, 6) << linear;
}

TEST(VolumeConversions, ScalePcm16ByPercentFollowsTheCurveUpToUnity) {
  const std::vector<int16_t> original = {32767, -32768, 1000, -1000, 0};
  // From 100 percent on the samples stay as they are; this function does not amplify.
  for (const int percent : {100, 150}) {
    std::vector<int16_t> samples = original;
    ScalePcm16ByPercent(percent, samples.data(), 5);
    EXPECT_EQ(samples, original);
  }
  std::vector<int16_t> samples = original;
  ScalePcm16ByPercent(50, samples.data(), 5);
  // The curve is not linear: 50 percent multiplies by about 0.24, so 1000 becomes 240.
  EXPECT_THAT(samples, testing::ElementsAre(7872, -7872, 240, -240, 0));
  for (const int percent : {0, -20}) {
    samples = original;
    ScalePcm16ByPercent(percent, samples.data(), 5);
    EXPECT_THAT(samples, testing::Each(0));
  }
}

// What a recorder gives its encoder.
class FakeEncoder : public Encoder {
 public:
  // Lives outside the encoder because the recorder owns the encoder. A test must declare it before
  // the recorder, since the encoder still holds a reference while it is being destroyed.
  struct Log {
    size_t bytes = 0;
    int finishes = 0;
    bool fail_writes = false;
    bool fail_finish = false;
  };
  explicit FakeEncoder(Log& log) : log_(log) {}
  // Called here because virtual calls no longer reach this class's overrides once the base
  // destructor runs.
  ~FakeEncoder() override { Finish(); }

  bool Open(const wchar_t*, int) override { return true; }

 private:
  bool Start(const Format&) override { return true; }
  // A refused write adds nothing, so bytes counts only what was accepted.
  bool Append(std::span<const std::byte> pcm) override {
    if (log_.fail_writes) return false;
    log_.bytes += pcm.size();
    return true;
  }
  bool Complete() override {
    // Counted before the outcome is decided, so a completion that fails counts as well.
    ++log_.finishes;
    return !log_.fail_finish;
  }

  Log& log_;
};

struct Report {
  int id;
  int64_t position;
  bool end;
  // S_OK marks the end and S_FALSE an ordinary report, while an error code says why the recording
  // stopped. In that last case end stays false.
  HRESULT result;  // Of IsEnd.
};

class ReportLog : public test::HostObject<IAsyncCallback> {
 public:
  HRESULT __stdcall Invoke(IAsyncEvent* event) override {
    Report report{};
    EXPECT_EQ(event->GetId(&report.id), S_OK);
    EXPECT_EQ(event->GetPosition(&report.position), S_OK);
    EXPECT_EQ(event->GetId(nullptr), E_POINTER);
    EXPECT_EQ(event->GetPosition(nullptr), E_POINTER);
    report.result = event->IsEnd();
    report.end = report.result == S_OK;
    // A listener may hold on to the event; that must not free it.
    event->AddRef();
    // The count goes up one, down two and up one again, back to where it began. The second Release
    // gives up even the caller's reference, so an event that freed itself at zero would be gone
    // before the last AddRef.
    event->Release();
    event->Release();
    event->AddRef();
    reports.push_back(report);
    return S_OK;
  }
  std::vector<Report> reports;
};

// Positions count units of 100 nanoseconds, so a block of 4410 frames advances them by 1,000,000.
// With a limit of two blocks only the first two reach the encoder, yet all four are accepted and
// reported.
TEST(RecordASP, FinishesAtItsLimitOnceAndGoesOnReporting) {
  FakeEncoder::Log log;
  const auto listener = test::MakeHostObject<ReportLog>();
  constexpr int64_t kTenth = 1'000'000;
  RecordASP recorder(std::make_unique<FakeEncoder>(log), 2 * kTenth, listener.get(), 7);
  std::vector<int16_t> block(4410 * 2, 100);  // A tenth of a second.
  const std::vector<int16_t> original = block;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(recorder.Process(Bytes(block), kStereo16));
  EXPECT_EQ(block, original);
  EXPECT_EQ(log.finishes, 1);
  // Two blocks of 8820 samples at two bytes each, 35280 bytes.
  EXPECT_EQ(log.bytes, 2 * block.size() * 2);

  std::vector<std::pair<int64_t, bool>> seen;
  for (const Report& report : listener->reports) {
    EXPECT_EQ(report.id, 7);
    seen.emplace_back(report.position, report.end);
  }
  // Four blocks give five reports: the end has one of its own, which repeats the position of the
  // limit. Later positions go on counting with the end flag off again.
  EXPECT_THAT(
      seen, testing::ElementsAre(testing::Pair(kTenth, false), testing::Pair(2 * kTenth, false),
                                 testing::Pair(2 * kTenth, true), testing::Pair(3 * kTenth, false),
                                 testing::Pair(4 * kTenth, false)));
}

// A write that fails ends the recording there: the file is completed, one report says why, and
// later blocks pass by without reports.
TEST(RecordASP, EndsAtAFailedWriteWithOneReportOfIt) {
  FakeEncoder::Log log{.fail_finish = true};
  const auto listener = test::MakeHostObject<ReportLog>();
  // The limit of 1 is far less than a block, yet the first block is written whole; the limit does
  // not cut a block.
  RecordASP recorder(std::make_unique<FakeEncoder>(log), 1, listener.get(), 1);
  std::vector<int16_t> block(441 * 2, 100);
  EXPECT_TRUE(recorder.Process(Bytes(block), kStereo16));
  // Past the limit the encoder cannot finish, and then refuses to write.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(recorder.Process(Bytes(block), kStereo16));
  EXPECT_EQ(log.bytes, block.size() * 2);
  // The failed completion is not tried again by the later blocks.
  EXPECT_EQ(log.finishes, 1);
  ASSERT_EQ(listener->reports.size(), 2u);
  EXPECT_EQ(listener->reports[0].result, S_FALSE);
  EXPECT_EQ(listener->reports[1].result, STG_E_MEDIUMFULL);
  // The block that was refused does not move the position.
  EXPECT_EQ(listener->reports[1].position, listener->reports[0].position);

  FakeEncoder::Log failing{.fail_writes = true};
  const auto broken_listener = test::MakeHostObject<ReportLog>();
  // A limit of 0 means none, so here the failure comes from the write alone.
  RecordASP broken(std::make_unique<FakeEncoder>(failing), 0, broken_listener.get(), 2);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(broken.Process(Bytes(block), kStereo16));
  EXPECT_EQ(failing.finishes, 1);  // Completed at the failure, not at the end.
  ASSERT_EQ(broken_listener->reports.size(), 1u);
  EXPECT_EQ(broken_listener->reports[0].id, 2);
  EXPECT_EQ(broken_listener->reports[0].position, 0);
  EXPECT_EQ(broken_listener->reports[0].result, STG_E_MEDIUMFULL);
}

// Blocks of another format than the first are passed by, neither written nor counted.
TEST(RecordASP, LeavesOutBlocksOfAnotherFormat) {
  FakeEncoder::Log log;
  const auto listener = test::MakeHostObject<ReportLog>();
  RecordASP recorder(std::make_unique<FakeEncoder>(log), 0, listener.get(), 1);
  std::vector<int16_t> block(4410 * 2, 100);  // A tenth of a second.
  // Each format differs from the first block's in a single field: the rate, the channels or the
  // width.
  constexpr PcmFormat kOther[] = {{.sample_rate = 48000, .channels = 2, .bits = 16},
                                  {.sample_rate = 44100, .channels = 1, .bits = 16},
                                  {.sample_rate = 44100, .channels = 2, .bits = 32}};
  EXPECT_TRUE(recorder.Process(Bytes(block), kStereo16));
  for (const PcmFormat& other : kOther) {
    const std::vector<int16_t> original = block;
    EXPECT_FALSE(recorder.Process(Bytes(block), other));
    EXPECT_EQ(block, original);
  }
  // The foreign blocks do not end the recording, and the next fitting block carries on at
  // 2,000,000 with no gap for them.
  EXPECT_TRUE(recorder.Process(Bytes(block), kStereo16));
  EXPECT_EQ(log.bytes, 2 * block.size() * 2);
  std::vector<int64_t> positions;
  for (const Report& report : listener->reports) positions.push_back(report.position);
  EXPECT_THAT(positions, testing::ElementsAre(1'000'000, 2'000'000));
}

TEST(RecordASP, IsNotMadeForAnUnknownEncoderOrAFileThatCannotBeCreated) {
  // Each of the first three calls has one bad argument: the encoder type, the folder or the
  // missing path. The last call shows that the null listener they share is not what makes them
  // fail.
  EXPECT_EQ(CreateRecordASP(L"out.wav", 2, 0, nullptr, 1), nullptr);
  EXPECT_EQ(CreateRecordASP(L"no such folder\\out.wav", kWaveEncoderType, 0, nullptr, 1), nullptr);
  EXPECT_EQ(CreateRecordASP(nullptr, kWaveEncoderType, 0, nullptr, 1), nullptr);
  EXPECT_NE(CreateRecordASP(L"out.wav", kWaveEncoderType, 0, nullptr, 1), nullptr);
}

}  // namespace
}  // namespace tarvo
