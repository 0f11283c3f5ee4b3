#include "audio/decoders/vorbis_packet_decoder.h"

#include <gmock/gmock.h>

#include <cmath>
#include <utility>
#include <vector>

namespace tarvo {
namespace {

TEST(InterleavePcm16Test, ScalesTruncatesAndClampsEachSampleIntoItsPlace) {
  // A float and its 16-bit value: scaled by 32767 and truncated toward zero.
  const std::vector<std::pair<float, int16_t>> values = {
      {0.0f, 0},           {1.0f, 32767},       {-1.0f, -32767}, {0.5f, 16383},   {-0.5f, -16383},
      {0.99999f, 32766},   {-1.00001f, -32767}, {1.5f, 32767},   {-1.5f, -32768}, {INFINITY, 32767},
      {-INFINITY, -32768}, {NAN, -32768},       {1e-6f, 0},      {-0.25f, -8191}, {0.001f, 32},
  };
  // 13 frames: a vector's worth and a rest, in every layout that has a way of its own.
  constexpr size_t kFrames = 13;
  for (const size_t channels : {1u, 2u, 3u, 6u}) {
    SCOPED_TRACE(channels);
    std::vector<std::vector<float>> planes(channels, std::vector<float>(kFrames));
    std::vector<int16_t> expected(kFrames * channels);
    for (size_t frame = 0; frame < kFrames; ++frame) {
      for (size_t channel = 0; channel < channels; ++channel) {
        const auto& [in, out] = values[(frame * channels + channel * 7) % values.size()];
        planes[channel][frame] = in;
        expected[frame * channels + channel] = out;
      }
    }
    std::vector<const float*> pointers;
    for (const std::vector<float>& plane : planes) pointers.push_back(plane.data());
    std::vector<int16_t> interleaved(kFrames * channels, 1234);
    InterleavePcm16(pointers, kFrames, interleaved.data());
    EXPECT_EQ(interleaved, expected);
  }
}

}  // namespace
}  // namespace tarvo
