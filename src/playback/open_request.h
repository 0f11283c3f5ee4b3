#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// The part of the media to play, in 100 ns.
struct PlayRange {
  bool has_end() const { return end > 0; }

  int64_t start = 0;
  int64_t end = -1;
};

// What a player was asked to open.
struct OpenRequest {
  using Source = std::variant<std::wstring, ComPtr<IHostDownload>, ComPtr<ISourceStream>>;

  Source source;
  PlayRange range;
  int audio_track_mapping = 0;
  int generation = 0;  // The host's tag, for the second-generation player.
};

}  // namespace tarvo
