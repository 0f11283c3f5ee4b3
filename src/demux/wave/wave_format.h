#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "demux/container/audio_track.h"

namespace tarvo {

// How the contents of a "data" chunk are cut into packets. All three numbers are positive.
struct BlockLayout {
  int64_t block_bytes;
  int64_t samples_per_block;
  // The smallest piece that can be decoded: a sample frame of PCM, else a whole block.
  int64_t unit_bytes;
};

struct WaveFormat {
  std::shared_ptr<AudioTrack> track;
  BlockLayout layout;
};

// Reads the contents of a "fmt " chunk. Empty when it is malformed or of a format not played.
std::optional<WaveFormat> ParseWaveFormat(std::span<const std::byte> chunk);

}  // namespace tarvo
