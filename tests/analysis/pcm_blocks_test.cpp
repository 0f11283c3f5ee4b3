/*
 * Pins down the arithmetic that shrinks blocks of interleaved PCM and picks one block length for a
 * chain. DecimationFactor says how many frames go into one kept frame, FoldAndDecimate averages
 * the channels of each kept frame into a single sample, and CombineBlockFrames reconciles several
 * wanted lengths. The tests share no state and use small arrays whose results can be worked out by
 * hand.
 */
#include "analysis/pcm_blocks.h"

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <vector>

namespace tarvo {
namespace {

using testing::ElementsAre;
using testing::Optional;

TEST(PcmBlocksTest, DecimationFactorRoundsTheRatioHalfAway) {
  EXPECT_THAT(DecimationFactor(44100, 100), Optional(441));
  EXPECT_THAT(DecimationFactor(44100, 88), Optional(501));  // 501.1
  EXPECT_THAT(DecimationFactor(3, 2), Optional(2));         // 1.5
  EXPECT_THAT(DecimationFactor(48000, 48000), Optional(1));
  // The ratio is 0.5, which would round to 1; a target above the source rate is refused all the
  // same.
  EXPECT_EQ(DecimationFactor(22050, 44100), std::nullopt);
  EXPECT_EQ(DecimationFactor(0, 100), std::nullopt);
  EXPECT_EQ(DecimationFactor(44100, 0), std::nullopt);
}

// The span views the caller's array without a copy, so the array must outlive it.
template <typename T, size_t N>
std::span<const std::byte> Bytes(const std::array<T, N>& values) {
  return std::as_bytes(std::span(values));
}

TEST(PcmBlocksTest, FoldAndDecimateAtEveryWidth) {
  // 8 bits are unsigned; the mean truncates toward zero.
  const std::array<uint8_t, 6> eight = {200, 101, 0, 0, 255, 0};
  // Three frames at factor 2 keep frames 0 and 2: (200 + 101) / 2 = 150 and (255 + 0) / 2 = 127.
  std::array<uint8_t, 2> eight_out{};
  ASSERT_TRUE(
      FoldAndDecimate(Bytes(eight), 8, 2, 3, 2, std::as_writable_bytes(std::span(eight_out))));
  EXPECT_THAT(eight_out, ElementsAre(150, 127));

  // The sum needs more than 16 bits: 32767 + 32767 = 65534. The pair -3 and 0 has the mean -1.5
  // and gives -1.
  const std::array<int16_t, 8> sixteen = {-3, 0, 9, 9, 32767, 32767, -32768, -32767};
  std::array<int16_t, 4> sixteen_out{};
  ASSERT_TRUE(
      FoldAndDecimate(Bytes(sixteen), 16, 2, 4, 1, std::as_writable_bytes(std::span(sixteen_out))));
  EXPECT_THAT(sixteen_out, ElementsAre(-1, 9, 32767, -32767));

  // Mono is only decimated.
  const std::array<int32_t, 5> mono = {INT32_MIN, 1, 2, 3, INT32_MAX};
  std::array<int32_t, 3> mono_out{};
  ASSERT_TRUE(
      FoldAndDecimate(Bytes(mono), 32, 1, 5, 2, std::as_writable_bytes(std::span(mono_out))));
  EXPECT_THAT(mono_out, ElementsAre(INT32_MIN, 2, INT32_MAX));

  // 24 bits, packed: -2 and +1 give 0 (-0.5 toward zero); 0x7FFFFF twice stays.
  const std::array<uint8_t, 12> packed = {0xFE, 0xFF, 0xFF, 0x01, 0,    0,
                                          0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F};
  std::array<uint8_t, 6> packed_out{};
  ASSERT_TRUE(
      FoldAndDecimate(Bytes(packed), 24, 2, 2, 1, std::as_writable_bytes(std::span(packed_out))));
  EXPECT_THAT(packed_out, ElementsAre(0, 0, 0, 0xFF, 0xFF, 0x7F));

  // Widths that it cannot fold, and blocks that are too short.
  std::array<std::byte, 16> out{};
  EXPECT_FALSE(FoldAndDecimate(Bytes(sixteen), 12, 2, 1, 1, out));
  // Five stereo frames need 20 input bytes and there are 16; the next call needs 8 output bytes
  // and gets 7.
  EXPECT_FALSE(FoldAndDecimate(Bytes(sixteen), 16, 2, 5, 1, out));
  EXPECT_FALSE(FoldAndDecimate(Bytes(sixteen), 16, 2, 4, 1, std::span(out).first(7)));
}

TEST(PcmBlocksTest, BlockLengthsOfAChain) {
  const auto combine = [](std::vector<int32_t> wanted) { return CombineBlockFrames(wanted); };
  EXPECT_THAT(combine({1024, 1536}), Optional(3072));
  EXPECT_THAT(combine({512}), Optional(512));
  EXPECT_THAT(combine({512, 0}), Optional(0));  // One without preference takes any length.
  EXPECT_EQ(combine({0, -1}), std::nullopt);    // One that refuses the rate refuses the chain.
  // The result is the least common multiple. These two are prime, so it would be 4,295,229,443,
  // which does not fit an int32_t.
  EXPECT_EQ(combine({65537, 65539}), std::nullopt);
  EXPECT_THAT(combine({}), Optional(1));
}

}  // namespace
}  // namespace tarvo
