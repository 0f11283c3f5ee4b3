/*
 * Scans a stream byte by byte for the next valid frame header, through a sliding window that it
 * refills in blocks by way of the caller's reader. The search ends at a header, at the limit, at
 * an APE tag right at its start, after too much junk or on a short read, and the result tells
 * these ends apart only as far as at_end does.
 */
#include "demux/mpeg_audio/frame_search.h"

#include <algorithm>
#include <vector>

#include "base/byte_reader.h"
#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

// A host's stream may cost a call across its own locks for every read, so the search reads in
// blocks.
constexpr int64_t kSearchBlockSize = 4096;

}  // namespace

bool IsApeTagStart(const FrameHeaderBytes& bytes) {
  return ByteReader(bytes).U32LE() == FourCC("APET");
}

FrameSearchResult FindNextFrameHeader(int64_t position, int64_t limit, const ReadSome& read_some) {
  // The bytes from `offset` on that have been read.
  std::vector<std::byte> window;
  // Index in the window of the byte at `offset`; the two advance together.
  size_t at = 0;
  FrameHeaderBytes bytes;
  for (int64_t offset = position;; ++offset, ++at) {
    if (limit - offset < std::ssize(bytes)) return {.offset = offset, .at_end = true};
    if (offset - position >= kMaxJunkSize) return {.offset = offset};
    if (window.size() - at < bytes.size()) {
      // Up to three unread bytes stay in front, so a header split between two blocks is still
      // found.
      window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(at));
      at = 0;
      const int64_t read_end = offset + std::ssize(window);
      // The last bound leaves just enough for a header at the last offset that the junk limit
      // allows.
      const int64_t wanted = std::min({kSearchBlockSize, limit - read_end,
                                       position + kMaxJunkSize + std::ssize(bytes) - read_end});
      const size_t kept = window.size();
      window.resize(kept + static_cast<size_t>(std::max<int64_t>(wanted, 0)));
      // Cuts the window to what was really read, so that no filler bytes are taken for data.
      window.resize(kept +
                    std::min(read_some(std::span(window).subspan(kept)), window.size() - kept));
      if (window.size() < bytes.size()) return {.offset = offset};
    }
    std::copy_n(window.begin() + static_cast<ptrdiff_t>(at), bytes.size(), bytes.begin());
    if (IsValidFrameHeader(bytes)) return {.offset = offset, .header = ParseFrameHeader(bytes)};
    // Tested only at the starting position; the same letters further into junk do not end the
    // search.
    if (offset == position && IsApeTagStart(bytes)) return {.offset = offset, .at_end = true};
  }
}

}  // namespace tarvo
