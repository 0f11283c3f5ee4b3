/*
 * Checks the core conversions at their edges: PCM samples between formats, text between the
 * Chinese code page and UTF-16, and 64-bit scaling. Each case is a direct call with a fixed
 * expected value; only the text test touches global state, the C locale, and sets it to "C" at the
 * end.
 */
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/media_time.h"
#include "core/pcm.h"
#include "core/text.h"

namespace tarvo {
namespace {

using enum SampleFormat;

constexpr std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

TEST(Pcm, ConvertsClampsAndRounds) {
  // Samples are given as raw bits, narrow ones in the low bytes. Rounding depends on the target:
  // -0.000001 is about -0.03 in 16 bits and becomes -1, but about -8.4 in 24 bits and becomes -8.
  // Unsigned 127 lies one below the middle, hence 0xFF0000.
  const struct {
    SampleFormat from;
    std::uint32_t in;
    SampleFormat to;
    std::uint32_t out;
  } kCases[] = {
      {kU8, 0, kF32, Bits(-1)},
      {kU8, 255, kF32, Bits(0.9921875f)},
      {kU8, 127, kS24, 0xFF0000},
      {kS16, 0x8001, kS32, 0x80010000},
      {kS24, 0x800000, kF32, Bits(-1)},
      {kS24, 0x7FFFFF, kS32, 0x7FFFFF00},
      {kS32, 0xFFFFFFFF, kS16, 0},
      {kS32, 0xFFFFFFFF, kS24, 0},
      {kF32, Bits(1), kU8, 255},
      {kF32, Bits(1), kS16, 0x7FFF},
      {kF32, Bits(1), kS24, 0x7FFFFF},
      {kF32, Bits(1), kS32, 0x7FFFFFFF},
      {kF32, Bits(-1), kU8, 0},
      {kF32, Bits(-2), kS16, 0x8000},
      {kF32, Bits(-2), kS24, 0x800000},
      {kF32, Bits(0.5f), kS16, 0x4000},
      {kF32, Bits(-0.000001f), kS16, 0xFFFF},
      {kF32, Bits(-0.000001f), kS24, 0xFFFFF8},
      {kF32, Bits(0x1.8p-31f), kS32, 2},
      {kF32, Bits(NAN), kS16, 0},
  };
  for (const auto& c : kCases) {
    // Narrow formats write fewer than four bytes, so the rest must be zero beforehand.
    std::uint32_t out = 0;
    ConvertSamples(c.from, &c.in, c.to, &out, 1);
    EXPECT_EQ(out, c.out) << "case " << &c - kCases;
  }
}

TEST(Text, ConvertsChineseWithoutTouchingTheLocale) {
  // With a German locale set, a conversion that relied on the C locale would not yield these
  // characters.
  ASSERT_TRUE(std::setlocale(LC_ALL, "German"));
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(NarrowToWideLocale("\xD6\xD0\xCE\xC4!"), L"中文!");
  EXPECT_EQ(WideToNarrowLocale(L"中文!"), "\xD6\xD0\xCE\xC4!");
  EXPECT_EQ(WideToNarrow(L""), "");
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale);
  std::setlocale(LC_ALL, "C");
}

TEST(Text, EndsWithIgnoringCase) {
  EXPECT_TRUE(EndsWithIgnoringCase(L"D:\\Disc\\master1.toc", L"MASTER1.TOC"));
  EXPECT_TRUE(EndsWithIgnoringCase(L"Track01.CDA", L".cda"));
  EXPECT_TRUE(EndsWithIgnoringCase(L"any", L""));
  EXPECT_FALSE(EndsWithIgnoringCase(L"toc", L".toc"));
  EXPECT_FALSE(EndsWithIgnoringCase(L"Track01.cdb", L".cda"));
}

TEST(MulDiv64, NeitherOverflowsNorDividesByZero) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // -21 / 2 is cut toward zero. Below, a product beyond 64 bits still gives an exact quotient if
  // that fits; if not, the result stops at the limit, and a zero divisor gives 0.
  EXPECT_EQ(MulDiv64(-7, 3, 2), -10);
  EXPECT_EQ(MulDiv64(kMax, 10'000'000, -20'000'000), -(kMax / 2));
  EXPECT_EQ(MulDiv64(kMax, kMax, 3), kMax);
  EXPECT_EQ(MulDiv64(-kMax - 1, 1, -1), kMax);
  EXPECT_EQ(MulDiv64(1, 1, 0), 0);
}

}  // namespace
}  // namespace tarvo
