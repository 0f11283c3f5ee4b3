#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/pcm.h"
#include "filter_base/media_type.h"

struct SRC_STATE_tag;

namespace tarvo {

// Interleaved sound, integer or float, with its channels in the order of the customary masks.
struct RawAudioFormat {
  // None unless `type` is such sound, with a rate and at least one channel.
  static std::optional<RawAudioFormat> Of(const MediaType& type);

  bool operator==(const RawAudioFormat&) const = default;
  size_t frame_bytes() const { return BytesPerSample(sample_format) * channels; }

  int sample_rate = 0;
  int channels = 0;
  SampleFormat sample_format = SampleFormat::kS16;
};

// Turns a stream of sound into another rate, width and channel count, for a connection whose format
// cannot change while it runs. One thread at a time.
class PcmConverter {
 public:
  PcmConverter(const RawAudioFormat& from, const RawAudioFormat& to);

  const RawAudioFormat& from() const { return from_; }

  // The result is valid until the next call. A change of rate holds back about a millisecond, and
  // gives nothing at all beyond a ratio of 256.
  std::span<const std::byte> Convert(std::span<const std::byte> sound);

 private:
  void Remix();
  void Resample();

  const RawAudioFormat from_;
  const RawAudioFormat to_;
  const std::vector<float> gains_;  // One row for each output channel.
  const std::unique_ptr<SRC_STATE_tag, SRC_STATE_tag* (*)(SRC_STATE_tag*)> resampler_;
  std::vector<float> samples_;
  std::vector<float> scratch_;
  std::vector<std::byte> result_;
};

}  // namespace tarvo
