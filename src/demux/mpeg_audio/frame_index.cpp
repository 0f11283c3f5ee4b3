/*
 * Keeps a running list of frames with their times and byte offsets, and answers seeks and duration
 * questions from it. Each appended frame starts where the last one ends, and frames must be
 * appended in stream order, because the lookups are binary searches over offsets and start times.
 * The byte total follows every append and drop, so the average rate needs no pass over the list.
 */
#include "demux/mpeg_audio/frame_index.h"

#include <algorithm>

#include "core/media_time.h"

namespace tarvo {

void FrameIndex::Append(int64_t offset, const FrameHeader& header) {
  entries_.push_back({.start = empty() ? 0 : EndTime(),
                      .offset = offset,
                      .duration = header.duration(),
                      .length = GetFrameLength(header),
                      .bitrate = header.bitrate});
  total_bytes_ += back().length;
}

void FrameIndex::DropFirst() {
  // A copy, because the entry is gone after pop_front while its length and duration are still
  // needed.
  const Entry dropped = front();
  entries_.pop_front();
  total_bytes_ -= dropped.length;
  for (Entry& entry : entries_) entry.start -= dropped.duration;
}

const FrameIndex::Entry* FrameIndex::FindIndexedFrameAtOrAfter(int64_t offset) const {
  const auto found = std::ranges::lower_bound(entries_, offset, {}, &Entry::offset);
  return found == entries_.end() ? nullptr : &*found;
}

std::optional<size_t> FrameIndex::FindFrameBefore(int64_t time) const {
  // With starts at 0, 261224 and 522448, time 300000 gives frame 1, but 261224 gives frame 0, as a
  // frame starting exactly then does not count as before it. A time past the last start gives
  // nothing, even within the last frame.
  const auto found = std::ranges::lower_bound(entries_, time, {}, &Entry::start);
  if (found == entries_.end()) return std::nullopt;
  return static_cast<size_t>(std::max<ptrdiff_t>(found - entries_.begin() - 1, 0));
}

size_t FrameIndex::FirstFrameToDecode(size_t frame, int reservoir) const {
  size_t first = frame > 0 ? frame - 1 : 0;
  // For frame 10, a reservoir of 511 and frames of 417 bytes, this goes from 9 back to 7, and the
  // result is 6.
  for (int64_t held = 0; first > 0 && held < reservoir;) held += entries_[--first].length;
  // The frames' headers and side information hold none of it.
  return reservoir > 0 && first > 0 ? first - 1 : first;
}

int64_t FrameIndex::BytesPerSecond() const {
  return MulDiv64(total_bytes_, kUnitsPerSecond, EndTime());
}

bool FrameIndex::IsConstantBitrate() const {
  return std::ranges::all_of(entries_,
                             [&](const Entry& entry) { return entry.bitrate == front().bitrate; });
}

int64_t FrameIndex::ExactDuration(const FrameHeader& typical) const {
  const int64_t count = std::ssize(entries_);
  // A sum that differs shows that some frame has another duration, so counting samples would not
  // hold.
  if (EndTime() != count * typical.duration()) return EndTime();
  return MulDiv64(count * typical.samples_per_frame(), kUnitsPerSecond, typical.sample_rate);
}

}  // namespace tarvo
