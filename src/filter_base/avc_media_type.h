// The media type of H.264 as Matroska and MP4 carry it, for the kernel's H.264 decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "filter_base/media_type.h"

namespace tarvo {

struct AvcPicture {
  int32_t width = 0;  // Pixels.
  int32_t height = 0;
  int32_t aspect_x = 0;  // The shape on the screen, as a display size.
  int32_t aspect_y = 0;
  int64_t frame_duration = 0;  // 100 ns; 0 when the file doesn't say.
};

// H.264 in length-prefixed NAL units (ISO/IEC 14496-15), whose parameter sets come in the decoder
// configuration record `record` ("avcC"): kSubtypeAvc1 in an MPEG2VIDEOINFO block that holds the
// parameter sets, each after its 16-bit length. Nothing when the record cannot be read or the
// picture has no shape.
std::optional<MediaType> MakeAvcMediaType(std::span<const std::byte> record,
                                          const AvcPicture& picture);

}  // namespace tarvo
