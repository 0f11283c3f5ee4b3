/*
 * Widens samples of 8 to 32 bits to a common integer, so that one loop can fold and thin out
 * frames of each width and write them back at the same width. The other functions work out the
 * step for that loop, pick one channel, and settle a block length for several receivers. They
 * share no state.
 */
#include "analysis/pcm_blocks.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "core/pcm.h"

namespace tarvo {
namespace {

int32_t ReadSample(const std::byte* at, int bytes) {
  switch (bytes) {
    case 1:
      return std::to_integer<uint8_t>(*at);
    case 2: {
      // Copied bytewise, as the position in a byte buffer need not be aligned for the wider type.
      int16_t value;
      std::memcpy(&value, at, sizeof(value));
      return value;
    }
    case 3:
      return ReadS24(at);
    default: {
      int32_t value;
      std::memcpy(&value, at, sizeof(value));
      return value;
    }
  }
}

void WriteSample(std::byte* at, int bytes, int32_t value) {
  switch (bytes) {
    case 1:
      *at = static_cast<std::byte>(value);
      break;
    case 2: {
      const auto narrow = static_cast<int16_t>(value);
      std::memcpy(at, &narrow, sizeof(narrow));
      break;
    }
    case 3:
      WriteS24(at, value);
      break;
    default:
      std::memcpy(at, &value, sizeof(value));
  }
}

}  // namespace

std::optional<int> DecimationFactor(int input_rate, int output_rate) {
  if (input_rate <= 0 || output_rate <= 0 || input_rate < output_rate) return std::nullopt;
  // From 44100 to 16000 the ratio 2.76 gives 3, so the true output rate is 14700.
  return static_cast<int>(std::lround(static_cast<float>(input_rate) / output_rate));
}

bool FoldAndDecimate(std::span<const std::byte> input, int bits, int channels, int frames, int step,
                     std::span<std::byte> output) {
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (channels < 1 || frames < 0 || step < 1) return false;
  const int bytes = bits / 8;
  const size_t frame_bytes = static_cast<size_t>(bytes) * channels;
  // Rounds up, as frame 0 is always taken: 10 frames at step 4 give 3, from frames 0, 4 and 8.
  const size_t count = (static_cast<size_t>(frames) + step - 1) / step;
  if (input.size() < static_cast<size_t>(frames) * frame_bytes || output.size() < count * bytes) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const std::byte* frame = input.data() + i * step * frame_bytes;
    int64_t value = ReadSample(frame, bytes);
    // The sum of two 32-bit samples needs the 64-bit value.
    if (channels > 1) value = (value + ReadSample(frame + bytes, bytes)) / 2;
    WriteSample(output.data() + i * bytes, bytes, static_cast<int32_t>(value));
  }
  return true;
}

void ExtractChannel(std::span<const int16_t> frames, int channels, int index,
                    std::span<int16_t> output) {
  // Ends at the shorter side, leaving out an incomplete last frame; the rest of the output stays
  // untouched.
  for (size_t i = 0; i < output.size() && (i + 1) * channels <= frames.size(); ++i) {
    output[i] = frames[i * channels + index];
  }
}

std::optional<int32_t> CombineBlockFrames(std::span<const int32_t> wanted) {
  int64_t multiple = 1;
  bool any_length = false;
  for (const int32_t frames : wanted) {
    if (frames < 0) return std::nullopt;
    any_length |= frames == 0;
    // After a zero the multiple no longer matters, but the loop goes on, since a later negative
    // length still refuses.
    if (!any_length) multiple = std::lcm(multiple, int64_t{frames});
    if (multiple > INT32_MAX) return std::nullopt;
  }
  return any_length ? 0 : static_cast<int32_t>(multiple);
}

}  // namespace tarvo
