#include <gmock/gmock.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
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
    EXPECT_LE(ripple, 0.1);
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

TEST(DsdPcmConverterTest, FullInputSettlesAtTheChainsPolarity) {
  // Chains 9, 11, 12 and 14 invert.
  const std::vector<int> inverted = {9, 11, 12, 14};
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
    const float expected = std::ranges::count(inverted, chain) ? -0.996f : 0.996f;
    EXPECT_NEAR(out[count - 1], expected, 0.003);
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
