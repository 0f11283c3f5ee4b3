#pragma once

#include "demux/container/track.h"

namespace tarvo {

// A track of sound. A codec without rules of its own is offered as a wave format followed by the
// private data.
struct AudioTrack final : Track {
  using Track::Track;

  TrackKind GetKind() const override { return TrackKind::kAudio; }
  void BuildMediaTypes() override;

  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits_per_sample = 0;
  int32_t average_bytes_per_second = 0;
  int32_t block_align = 1;
  int32_t format_tag = 0;
  GUID subtype = {};  // When null, that of `format_tag`.
};

}  // namespace tarvo
