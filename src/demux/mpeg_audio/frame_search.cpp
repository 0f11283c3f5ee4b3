#include "demux/mpeg_audio/frame_search.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "filter_base/media_subtypes.h"

namespace tarvo {

bool IsApeTagStart(const FrameHeaderBytes& bytes) {
  return ByteReader(bytes).U32LE() == FourCC("APET");
}

FrameSearchResult FindNextFrameHeader(
    int64_t position, int64_t limit,
    const std::function<bool(std::span<std::byte>)>& read_exactly) {
  FrameHeaderBytes bytes;
  std::span<std::byte> missing = bytes;
  for (int64_t offset = position;; ++offset) {
    if (limit - offset < std::ssize(bytes)) return {.offset = offset, .at_end = true};
    if (offset - position >= kMaxJunkSize || !read_exactly(missing)) return {.offset = offset};
    if (IsValidFrameHeader(bytes)) return {.offset = offset, .header = ParseFrameHeader(bytes)};
    if (offset == position && IsApeTagStart(bytes)) return {.offset = offset, .at_end = true};
    std::shift_left(bytes.begin(), bytes.end(), 1);
    missing = missing.last(1);
  }
}

}  // namespace tarvo
