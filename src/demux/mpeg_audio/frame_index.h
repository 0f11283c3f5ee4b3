#pragma once

#include <cstdint>
#include <deque>
#include <optional>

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
    int32_t bitrate;  // Bits per second, as the header gives it.
  };

  void Append(int64_t offset, const FrameHeader& header);
  // Makes the second frame the first, at time 0.
  void DropFirst();

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Null when there is no such frame.
  const Entry* FindIndexedFrameAtOrAfter(int64_t offset) const;
  // The last frame that starts before `time`, or the first. Nothing when all start before it.
  std::optional<size_t> FindFrameBefore(int64_t time) const;
  // Where decoding has to begin for frame `frame` to come out whole: one frame earlier for the
  // decoder's overlap, and before that as many as hold the bit reservoir of `reservoir` bytes
  // that the earlier one may draw on.
  size_t FirstFrameToDecode(size_t frame, int reservoir) const;

  // These need a frame.
  const Entry& operator[](size_t frame) const { return entries_[frame]; }
  const Entry& front() const { return entries_.front(); }
  const Entry& back() const { return entries_.back(); }
  int64_t EndTime() const { return back().start + back().duration; }
  int64_t BytesPerSecond() const;
  // Whether every frame has the same bit rate.
  bool IsConstantBitrate() const;
  // As EndTime, but without the rounding of each frame where all are as long as `typical`.
  int64_t ExactDuration(const FrameHeader& typical) const;

 private:
  std::deque<Entry> entries_;  // Unlike a vector, it never holds an hour's frames twice.
  int64_t total_bytes_ = 0;
};

}  // namespace tarvo
