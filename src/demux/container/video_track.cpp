#include "demux/container/video_track.h"

#include <algorithm>
#include <optional>

#include "core/media_time.h"
#include "filter_base/avc_media_type.h"

namespace tarvo {
namespace {

// 0 when the file doesn't say.
REFERENCE_TIME FrameDuration(const VideoTrack& track) {
  constexpr float kLowestFrameRate = 1e-9f;  // Below it the quotient would not fit.
  if (track.frame_rate > kLowestFrameRate) {
    return static_cast<REFERENCE_TIME>(kUnitsPerSecond / double{track.frame_rate});
  }
  return std::max<int64_t>(track.default_frame_duration_ns, 0) / 100;
}

}  // namespace

void VideoTrack::BuildMediaTypes() {
  if (codec_id != "V_MPEG4/ISO/AVC" || display_width == 0 || display_height == 0) return;
  std::optional<MediaType> type =
      MakeAvcMediaType(codec_private, {.width = pixel_width,
                                       .height = pixel_height,
                                       .aspect_x = display_width,
                                       .aspect_y = display_height,
                                       .frame_duration = FrameDuration(*this)});
  if (type) media_types = {std::move(*type)};
}

}  // namespace tarvo
