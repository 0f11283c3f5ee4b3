#include "demux/mpeg_audio/frame_index.h"

#include <algorithm>

#include "core/media_time.h"

namespace tarvo {

void FrameIndex::Append(int64_t offset, const FrameHeader& header) {
  entries_.push_back({.start = empty() ? 0 : EndTime(),
                      .offset = offset,
                      .duration = header.duration(),
                      .length = GetFrameLength(header)});
  total_bytes_ += back().length;
}

void FrameIndex::DropFirst() {
  const Entry dropped = front();
  entries_.pop_front();
  total_bytes_ -= dropped.length;
  for (Entry& entry : entries_) entry.start -= dropped.duration;
}

const FrameIndex::Entry* FrameIndex::FindIndexedFrameAtOrAfter(int64_t offset) const {
  const auto found = std::ranges::lower_bound(entries_, offset, {}, &Entry::offset);
  return found == entries_.end() ? nullptr : &*found;
}

const FrameIndex::Entry* FrameIndex::FindFrameBefore(int64_t time) const {
  const auto found = std::ranges::lower_bound(entries_, time, {}, &Entry::start);
  if (found == entries_.end()) return nullptr;
  return found == entries_.begin() ? &*found : &*std::prev(found);
}

int64_t FrameIndex::BytesPerSecond() const {
  return MulDiv64(total_bytes_, kUnitsPerSecond, EndTime());
}

int64_t FrameIndex::ExactDuration(const FrameHeader& typical) const {
  const int64_t count = std::ssize(entries_);
  if (EndTime() != count * typical.duration()) return EndTime();
  return MulDiv64(count * typical.samples_per_frame(), kUnitsPerSecond, typical.sample_rate);
}

}  // namespace tarvo
