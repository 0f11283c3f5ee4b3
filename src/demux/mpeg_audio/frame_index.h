#pragma once

#include <cstdint>
#include <deque>

#include "demux/mpeg_audio/frame_header.h"

namespace tarvo {

// Where and when each frame of an MPEG audio stream begins, from the first frame on without a gap.
class FrameIndex {
 public:
  struct Entry {
    int64_t end() const { return offset + length; }

    int64_t start;   // 100 ns.
    int64_t offset;  // Of the header.
    int32_t duration;
    int32_t length;
  };

  void Append(int64_t offset, const FrameHeader& header);
  // Makes the second frame the first, at time 0.
  void DropFirst();

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Null when there is no such frame.
  const Entry* FindIndexedFrameAtOrAfter(int64_t offset) const;
  // The last frame that starts before `time`, or the first. Null when all start before it.
  const Entry* FindFrameBefore(int64_t time) const;

  // These need a frame.
  const Entry& front() const { return entries_.front(); }
  const Entry& back() const { return entries_.back(); }
  int64_t EndTime() const { return back().start + back().duration; }
  int64_t BytesPerSecond() const;
  // As EndTime, but without the rounding of each frame where all are as long as `typical`.
  int64_t ExactDuration(const FrameHeader& typical) const;

 private:
  std::deque<Entry> entries_;  // Unlike a vector, it never holds an hour's frames twice.
  int64_t total_bytes_ = 0;
};

}  // namespace tarvo
