#pragma once

#include <cstddef>
#include <span>

#include "dsound_audio/duplex_types.h"

namespace tarvo {

// 0 for a value that is not a format.
unsigned BytesPerSample(DuplexFormat format);

// How the samples of a block lie in memory.
struct BlockLayout {
  DuplexFormat format = DuplexFormat::kInt16;
  unsigned channels = 0;
  unsigned first_channel = 0;  // Those before it are present but not used.
  bool interleaved = true;

  unsigned bytes_per_frame() const { return BytesPerSample(format) * channels; }
  bool operator==(const BlockLayout&) const = default;
};

// Copies the channels in use, of which both layouts have the same number, converting each sample.
void ConvertBlock(const BlockLayout& from, std::span<const std::byte> source, const BlockLayout& to,
                  std::span<std::byte> destination);

}  // namespace tarvo
