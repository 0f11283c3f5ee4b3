/*
 * Checks the order of processor modes and the conversion of picture durations to frame rates.
 */
#include "video/renderer_processing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo {
namespace {

TEST(RendererProcessingTest, ProcessorModesHardwareFirstAndFrameRates) {
  std::vector<ProcessorModeCaps> modes = {{{4}, 4}, {{1}, 1}, {{2}, 2}};
  SortProcessorModes(modes);
  EXPECT_EQ(modes[0].device_caps, 1u);
  EXPECT_EQ(modes[1].device_caps, 2u);
  EXPECT_EQ(modes[2].device_caps, 4u);
  // 10,000,000 / 400,000 reduces to 25/1, while 417,083 shares no factor with 10,000,000 and stays
  // unreduced.
  EXPECT_EQ(FrameRateOf(400'000), (Fraction{25, 1}));
  EXPECT_EQ(FrameRateOf(417'083), (Fraction{10'000'000, 417'083}));
  EXPECT_EQ(FrameRateOf(0), (Fraction{}));
}

}  // namespace
}  // namespace tarvo
