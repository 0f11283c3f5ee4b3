#include <gmock/gmock.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "sacd/dsd_filter_tables.h"
#include "sacd/dsd_pcm_converter.h"
#include "support/dsd/dsd_audio.h"

namespace tarvo::test {
namespace {

constexpr int kPcm = 44'100;

double Response(std::span<const int32_t> taps, double frequency, double rate) {
  std::complex<double> sum = 0, turn = 1;
  const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * frequency / rate);
  for (const int32_t tap : taps) {
    sum += static_cast<double>(tap) * turn;
    turn *= step;
  }
  double total = 0;
  for (const int32_t tap : taps) total += tap;
  return std::abs(sum) / total;
}

// The whole chain from `dsd_rate` to 44,100 Hz, as one filter at the DSD rate.
double ChainResponse(int dsd_rate, double frequency) {
  double gain = Response(kDsdFirstStageLong, frequency, dsd_rate);
  double rate = dsd_rate / 16.0;
  while (rate > 2 * kPcm) {
    gain *= Response(kDsdHalfBandShort, frequency, rate);
    rate /= 2;
  }
  return gain * Response(kDsdHalfBandLong, frequency, rate);
}

// Where a frequency of the input lands at 44,100 Hz.
double Folded(double frequency) {
  const double f = std::fmod(frequency, kPcm);
  return std::min(f, kPcm - f);
}

// The taps whose values are fixed, by index from the start (symmetry gives the others), and the
// sums: the edge correction and the levels depend on them.
TEST(DsdPcmConverterTest, TablesHoldTheFixedTaps) {
  struct Table {
    std::span<const int32_t> taps;
    std::vector<std::pair<size_t, int32_t>> fixed;
    int64_t sum;  // 0: not fixed.
  };
  const std::vector<Table> tables = {
      {kDsdFirstStageShort,
       {{0, -142}, {1, -651}, {2, -1997}, {3, -4882}, {4, -10198}, {5, -18819}, {39, 30'182'209}},
       268'436'000},
      {kDsdFirstStageLong,
       {{0, -42}, {1, -102}, {2, -220}, {3, -420}, {4, -739}, {5, -1220}, {79, 15'173'448}},
       268'436'008},
      {kDsdHalfBandShort, {{0, 349146}, {2, -2503287}, {12, 668'365'690}, {13, 1 << 30}}, 0},
      {kDsdHalfBandLong,
       {{0, -5412},
        {2, 10344},
        {4, -19926},
        {6, 35056},
        {70, 133'715'464},
        {72, -226'044'891},
        {74, 682'959'923},
        {75, 1 << 30}},
       0},
  };
  for (const Table& table : tables) {
    const size_t n = table.taps.size();
    SCOPED_TRACE(n);
    for (const auto& [index, value] : table.fixed) {
      EXPECT_EQ(table.taps[index], value) << index;
      EXPECT_EQ(table.taps[n - 1 - index], value) << index;
    }
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += table.taps[i];
      EXPECT_EQ(table.taps[i], table.taps[n - 1 - i]) << i;
      // A half-band is zero at every even distance from its centre but the centre.
      if (n % 2 && i != n / 2 && (n / 2 - i) % 2 == 0) {
        EXPECT_EQ(table.taps[i], 0) << i;
      }
    }
    if (table.sum) {
      EXPECT_EQ(sum, table.sum);
    }
  }
}

TEST(DsdPcmConverterTest, ChainsTo44kAreFlatAndFoldNothingIntoTheAudioBand) {
  for (const int multiple : {1, 2, 4, 8}) {
    SCOPED_TRACE(multiple);
    const int rate = kDsd64 * multiple;
    double ripple = 0, folded = -400;
    for (double f = 0; f <= 20'000; f += 100)
      ripple = std::max(ripple, std::abs(20 * std::log10(ChainResponse(rate, f))));
    for (double f = 20'000; f <= rate / 2.0; f += 40) {
      if (Folded(f) < 20'000) folded = std::max(folded, 20 * std::log10(ChainResponse(rate, f)));
    }
    EXPECT_LE(ripple, 0.01);
    EXPECT_LE(folded, -100);
  }
}

void Fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const auto w = std::polar(1.0, -2 * std::numbers::pi / length);
    for (size_t i = 0; i < n; i += length) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < length / 2; ++k, wk *= w) {
        const auto even = x[i + k], odd = x[i + k + length / 2] * wk;
        x[i + k] = even + odd;
        x[i + k + length / 2] = even - odd;
      }
    }
  }
}

std::vector<float> Convert(dsdpcm_converter_i& converter, const DsdAudio& audio) {
  std::vector<float> out;
  const size_t frame = audio.frame_bytes();
  std::vector<float> block(frame);
  for (size_t at = 0; at + frame <= audio.bytes.size(); at += frame) {
    const size_t count = converter.ConvertToFloat(audio.bytes.data() + at, block.data(), frame);
    out.insert(out.end(), block.begin(), block.begin() + count);
  }
  return out;
}

TEST(DsdPcmConverterTest, ModulatedToneComesOutCleanAtTheScaledLevel) {
  constexpr double kAmplitude = 0.5;
  constexpr size_t kLength = 65536;
  const DsdAudio audio = ModulateTone(kDsd64, 1, 1.8, 1000, kAmplitude);
  dsdpcm_converter_i converter;
  ASSERT_EQ(converter.Init(1, kDsd64, kPcm), 0);
  const std::vector<float> pcm = Convert(converter, audio);
  ASSERT_GE(pcm.size(), 8820 + kLength);
  const std::span<const float> part = std::span(pcm).subspan(8820, kLength);

  // Fit the tone, then look at what is left below 20 kHz.
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t n = 0; n < kLength; ++n) {
    const double phase = 2 * std::numbers::pi * 1000 * n / kPcm;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, xs += part[n] * s, xc += part[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  std::vector<std::complex<double>> residual(kLength);
  double window_power = 0;
  for (size_t n = 0; n < kLength; ++n) {
    const double phase = 2 * std::numbers::pi * 1000 * n / kPcm;
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kLength);
    residual[n] = w * (part[n] - a * std::sin(phase) - b * std::cos(phase));
    window_power += w * w;
  }
  Fft(residual);
  double noise = 0;
  for (size_t k = 1; k * kPcm < 20'000 * kLength; ++k) noise += 2 * std::norm(residual[k]);
  noise /= window_power * kLength;
  const double level = std::hypot(a, b);
  const double snr = 10 * std::log10(level * level / 2 / noise);
  std::printf("signal to noise below 20 kHz: %.1f dB\n", snr);
  EXPECT_GE(snr, 100);

  // Full scale through the chain: the first stage's sum, each half-band's sum over 2^31, the
  // gain, and the float scale.
  double scale = 268'436'008.0;
  for (const auto& taps :
       {std::span<const int32_t>(kDsdHalfBandShort), std::span<const int32_t>(kDsdHalfBandLong)}) {
    double sum = 0;
    for (const int32_t tap : taps) sum += tap;
    scale *= sum / 2147483648.0;
  }
  scale *= static_cast<int32_t>(std::pow(10.0f, 0.6f) * 8'388'608.0f) / 4194304.0 * 4.66e-10f;
  EXPECT_NEAR(level / (kAmplitude * scale), 1.0, 0.002);
  EXPECT_NEAR(scale, 0.996, 0.002);
}

// The converter straight from its definition, for comparing with the fast one: the first stage
// tap by tap over the bits, each half band over all its taps with a 64-bit division, then the gain.
class DirectConverter {
 public:
  DirectConverter(int channels, int dsd_rate, int pcm_rate, float gain_db) : channels_(channels) {
    const bool short_first = dsd_rate == kDsd64 && pcm_rate > kPcm;
    first_ = short_first ? std::span<const int32_t>(kDsdFirstStageShort)
                         : std::span<const int32_t>(kDsdFirstStageLong);
    step_ = short_first ? 1 : 2;
    int stages = 0;
    while ((pcm_rate << stages) < dsd_rate / 8 / static_cast<int>(step_)) ++stages;
    for (int i = 0; i < stages; ++i) {
      half_bands_.push_back({.taps = i + 1 < stages ? std::span<const int32_t>(kDsdHalfBandShort)
                                                    : std::span<const int32_t>(kDsdHalfBandLong),
                             .inputs = std::vector<std::vector<int64_t>>(channels)});
    }
    const float sign = stages % 2 ? -1.0f : 1.0f;
    gain_ = static_cast<int32_t>(std::pow(10.0f, 0.6f) * 8'388'608.0f * sign *
                                 std::pow(10.0f, gain_db / 20));
    bytes_.assign(channels, std::vector<uint8_t>(first_.size() / 8, 0xAA));
    for (HalfBand& stage : half_bands_) {
      for (auto& inputs : stage.inputs) inputs.assign(stage.taps.size(), 0);
    }
  }

  std::vector<int32_t> Convert(std::span<const uint8_t> dsd) {
    std::vector<std::vector<int64_t>> values(channels_);
    for (int c = 0; c < channels_; ++c) {
      for (size_t n = 0; n < dsd.size() / channels_ / step_; ++n) {
        for (size_t b = 0; b < step_; ++b)
          bytes_[c].push_back(dsd[(n * step_ + b) * channels_ + c]);
        // Tap i meets the bit i places before the newest; a byte's last bit is its newest.
        int64_t sum = 0;
        for (size_t i = 0; i < first_.size(); ++i) {
          const uint8_t byte = bytes_[c][bytes_[c].size() - 1 - i / 8];
          sum += (byte >> (i % 8) & 1) ? first_[i] : -first_[i];
        }
        values[c].push_back(sum);
      }
    }
    for (HalfBand& stage : half_bands_) {
      const size_t taps = stage.taps.size();
      for (int c = 0; c < channels_; ++c) {
        std::vector<int64_t>& in = stage.inputs[c];
        std::vector<int64_t> out;
        for (size_t n = 0; n + 1 < values[c].size(); n += 2) {
          in.push_back(values[c][n]);
          in.push_back(values[c][n + 1]);
          int64_t sum = 0;
          for (size_t k = 0; k < taps; ++k)
            sum += stage.taps[taps - 1 - k] * in[in.size() - taps + k];
          out.push_back(static_cast<int32_t>((sum + 2'147'483'647) / int64_t{INT32_MIN}));
        }
        values[c] = std::move(out);
      }
    }
    std::vector<int32_t> result;
    for (size_t n = 0; n < values[0].size(); ++n) {
      for (int c = 0; c < channels_; ++c) {
        result.push_back(static_cast<int32_t>(
            std::clamp<int64_t>(values[c][n] * gain_ / (int64_t{1} << 22), INT32_MIN, INT32_MAX)));
      }
    }
    return result;
  }

 private:
  struct HalfBand {
    std::span<const int32_t> taps;
    std::vector<std::vector<int64_t>> inputs;  // Per channel, all so far, after zeros.
  };

  int channels_;
  std::span<const int32_t> first_;
  size_t step_;
  std::vector<HalfBand> half_bands_;
  int32_t gain_;
  std::vector<std::vector<uint8_t>> bytes_;  // Per channel, all so far, after silence.
};

TEST(DsdPcmConverterTest, EveryChainGivesExactlyWhatItsFiltersDefine) {
  std::mt19937 random(19);
  for (int chain = 0; chain < 16; ++chain) {
    const int dsd_rate = kDsd64 << (chain / 4);
    const int pcm_rate = kPcm << (chain % 4);
    for (const int channels : {1, 2, 6}) {
      SCOPED_TRACE(testing::Message() << "chain " << chain << ", " << channels << " channels");
      // Louder on half the chains, which clamps full-scale input.
      const float gain_db = chain % 2 ? 6 : 0;
      dsdpcm_converter_i converter;
      ASSERT_EQ(converter.Init(channels, dsd_rate, pcm_rate), 0);
      converter.SetGainDb(gain_db);
      DirectConverter direct(channels, dsd_rate, pcm_rate, gain_db);
      // Pieces of noise, of full scale either way, and one with bytes that make no whole output.
      const size_t frame = static_cast<size_t>(channels) * 4704;
      for (const auto& [bytes, fill] :
           std::vector<std::pair<size_t, int>>{{frame, -1},
                                               {2 * frame, 0xFF},
                                               {frame + 3 * channels, -1},
                                               {frame, 0x00},
                                               {2 * frame, -1}}) {
        std::vector<uint8_t> dsd(bytes, static_cast<uint8_t>(fill));
        if (fill < 0) std::ranges::generate(dsd, [&] { return static_cast<uint8_t>(random()); });
        const std::vector<int32_t> expected = direct.Convert(dsd);
        std::vector<int32_t> values(expected.size() + 64);
        ASSERT_EQ(converter.ConvertToInt(dsd.data(), values.data(), dsd.size()), expected.size());
        values.resize(expected.size());
        ASSERT_EQ(values, expected);
      }
      // The floats are the same values, scaled.
      std::vector<uint8_t> dsd(frame);
      std::ranges::generate(dsd, [&] { return static_cast<uint8_t>(random()); });
      const std::vector<int32_t> expected = direct.Convert(dsd);
      std::vector<float> floats(expected.size());
      ASSERT_EQ(converter.ConvertToFloat(dsd.data(), floats.data(), dsd.size()), expected.size());
      for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(floats[i], static_cast<float>(expected[i]) * 4.66e-10f) << i;
    }
  }
}

TEST(DsdPcmConverterTest, EveryRateGivesOneSecondForOneSecond) {
  for (const int multiple : {1, 2, 4, 8}) {
    SCOPED_TRACE(multiple);
    dsdpcm_converter_i converter;
    ASSERT_EQ(converter.Init(2, kDsd64 * multiple, kPcm), 0);
    const DsdAudio second = DsdSilence(kDsd64 * multiple, 2, 1.0);
    const std::vector<float> pcm = Convert(converter, second);
    EXPECT_EQ(pcm.size(), 2u * kPcm);
    EXPECT_LT(*std::ranges::max_element(pcm, {}, [](float v) { return std::abs(v); }), 1e-4);
  }
}

TEST(DsdPcmConverterTest, UnknownRatesAreRefused) {
  dsdpcm_converter_i converter;
  EXPECT_EQ(converter.Init(2, 2'000'000, kPcm), -1);
  EXPECT_EQ(converter.Init(2, kDsd64, 48'000), -2);
  EXPECT_FALSE(converter.HasConverted());
}

TEST(DsdPcmConverterTest, FullInputSettlesPositiveAtEveryRate) {
  for (int chain = 0; chain < 16; ++chain) {
    SCOPED_TRACE(chain);
    const int dsd_rate = kDsd64 << (chain / 4);
    const int pcm_rate = kPcm << (chain % 4);
    dsdpcm_converter_i converter;
    ASSERT_EQ(converter.Init(1, dsd_rate, pcm_rate), 0);
    std::vector<uint8_t> ones(dsd_rate / 8 / 10, 0xFF);
    std::vector<float> out(ones.size());
    const size_t count = converter.ConvertToFloat(ones.data(), out.data(), ones.size());
    ASSERT_EQ(count, static_cast<size_t>(pcm_rate / 10));
    EXPECT_NEAR(out[count - 1], 0.996f, 0.003);
    EXPECT_TRUE(converter.HasConverted());
  }
}

TEST(DsdPcmConverterTest, GainInDecibelsScalesTheOutput) {
  std::vector<uint8_t> ones(kDsd64 / 80, 0xFF);
  std::vector<float> out(ones.size());
  const auto settled = [&](float db) {
    dsdpcm_converter_i converter;
    converter.Init(1, kDsd64, kPcm);
    converter.SetGainDb(db);
    const size_t count = converter.ConvertToFloat(ones.data(), out.data(), ones.size());
    return out[count - 1];
  };
  EXPECT_NEAR(settled(-6) / settled(0), std::pow(10.0, -6 / 20.0), 1e-4);
}

}  // namespace
}  // namespace tarvo::test
