/*
 * Holds the buffers that the analysis stages pass along. Sizes are checked and memory is obtained
 * before a member changes, so a failed call leaves the object as it was, and callers compare its
 * size to find out.
 */
#include "analysis/audio_sample.h"

#include <climits>
#include <new>

namespace tarvo {

int64_t BlockBytes(int64_t frames, int bits, int channels) {
  if (frames < 0 || bits <= 0 || channels <= 0 || frames > INT32_MAX) return -1;
  // 1024 frames of 16-bit stereo make 4096 bytes.
  const int64_t bytes = frames * bits / 8 * channels;
  return bytes <= INT32_MAX ? bytes : -1;
}

void AudioSample::Allocate(int32_t bits, int32_t channels, int32_t sample_rate, int32_t frames) {
  if (bits <= 0 || channels <= 0 || sample_rate <= 0 || frames < 0) return;
  const int64_t bytes = BlockBytes(frames, bits, channels);
  if (bytes < 0) return;
  try {
    std::vector<std::byte> data(static_cast<size_t>(bytes));
    data_.swap(data);
  } catch (const std::bad_alloc&) {
    return;  // The block stays as it was, which its caller sees by its frame count.
  }
  bits_ = bits;
  channels_ = channels;
  sample_rate_ = sample_rate;
  frames_ = frames;
}

void AudioSample::SetFrameCount(int32_t frames) {
  // The count can only shrink here; the buffer keeps its size.
  if (frames >= 0 && frames <= frames_) frames_ = frames;
}

std::span<std::byte> AudioSample::frames() {
  const int64_t bytes = BlockBytes(frames_, bits_, channels_);
  // A block that was never allocated has zero bits, for which BlockBytes gives -1 and the span is
  // empty.
  return std::span(data_).first(bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

void AudioSpectrum::SetSize(int32_t size) {
  if (size <= 0) return;
  try {
    std::vector<int32_t> magnitudes(static_cast<size_t>(size));
    magnitudes_.swap(magnitudes);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tarvo
