#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter_base/media_type.h"

namespace tarvo {

enum class TrackKind { kVideo = 1, kAudio = 2 };

// The description of one elementary stream. A container fills in the fields of an AudioTrack or a
// VideoTrack and then calls BuildMediaTypes, once; after that nobody changes it.
struct Track {
  explicit Track(int32_t track_number) : number(track_number) {}
  virtual ~Track() = default;

  virtual TrackKind GetKind() const = 0;
  // Fills `media_types`, best first. Malformed private data only makes the list shorter.
  virtual void BuildMediaTypes() = 0;

  int32_t number;
  bool enabled = true;
  bool has_min_cache = false;
  int64_t default_frame_duration_ns = 0;
  std::string codec_id;  // In Matroska's spelling: "A_VORBIS", "V_MPEG4/ISO/AVC".
  std::vector<std::byte> codec_private;
  std::vector<MediaType> media_types;
};

using TrackList = std::vector<std::shared_ptr<Track>>;

}  // namespace tarvo
