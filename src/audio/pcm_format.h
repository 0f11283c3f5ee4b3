#pragma once

#include <cstdint>
#include <optional>

#include "core/media_time.h"
#include "core/pcm.h"

namespace tarvo {

class MediaType;

// The layout of interleaved integer PCM. 8-bit samples are unsigned, wider ones signed.
struct PcmFormat {
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;

  // The numbers of the type's wave format, whatever its tag. Nothing when it has none, or they are
  // zero, absurd or not whole bytes.
  static std::optional<PcmFormat> FromMediaType(const MediaType& type);

  bool operator==(const PcmFormat&) const = default;

  int sample_bytes() const { return bits / 8; }
  int frame_bytes() const { return sample_bytes() * channels; }
  int64_t bytes_per_second() const { return int64_t{frame_bytes()} * sample_rate; }
  bool has_supported_width() const { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
  // Within what sound devices play. A damaged header can claim millions of hertz, which the
  // system's renderer takes and then fails on in its mixer, and which overflow the arithmetic of
  // the system's decoders.
  bool has_playable_rate() const { return sample_rate >= 100 && sample_rate <= 768000; }
  // For a supported width.
  SampleFormat sample_format() const {
    using enum SampleFormat;
    return bits == 8 ? kU8 : bits == 16 ? kS16 : bits == 24 ? kS24 : kS32;
  }

  // How long `frames` play, in 100 ns.
  int64_t Duration(int64_t frames) const { return MulDiv64(frames, kUnitsPerSecond, sample_rate); }
  // How many frames play in `duration` (100 ns), to the nearest: times of frames are truncated.
  int64_t FramesIn(int64_t duration) const {
    return MulDiv64(AddTimes(duration, kUnitsPerSecond / 2 / sample_rate), sample_rate,
                    kUnitsPerSecond);
  }
};

}  // namespace tarvo
