#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "demux/mpeg_audio/frame_header.h"

namespace tarvo {

// The most bytes of unknown meaning that are searched for a frame.
inline constexpr int64_t kMaxJunkSize = 1'729'000;

// What an APE tag begins with. The sound ends there, whatever the tag's pictures look like.
bool IsApeTagStart(const FrameHeaderBytes& bytes);

struct FrameSearchResult {
  // Of the header; without one, the first offset that has not been ruled out.
  int64_t offset;
  std::optional<FrameHeader> header = {};
  // Without a header: the limit or an APE tag was reached, rather than a failed read or too much
  // junk.
  bool at_end = false;
};

// Fills the front of its argument from the stream and returns how much it filled; less only at the
// end of the data or on a failure.
using ReadSome = std::function<size_t(std::span<std::byte>)>;

// Finds the first frame header that lies between `position` and `limit`. `read_some` reads on from
// `position`, in blocks that may go past the header but never past `limit`; where the stream is
// left afterwards is unspecified.
FrameSearchResult FindNextFrameHeader(int64_t position, int64_t limit, const ReadSome& read_some);

}  // namespace tarvo
