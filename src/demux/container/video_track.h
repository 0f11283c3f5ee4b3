#pragma once

#include "demux/container/track.h"

namespace tarvo {

// A track of pictures. Only H.264 with a display size yields a media type.
struct VideoTrack final : Track {
  using Track::Track;

  TrackKind GetKind() const override { return TrackKind::kVideo; }
  void BuildMediaTypes() override;

  int32_t pixel_width = 0;
  int32_t pixel_height = 0;
  int32_t display_width = 0;
  int32_t display_height = 0;
  uint8_t color_space = 0;
  float frame_rate = 0;
};

}  // namespace tarvo
