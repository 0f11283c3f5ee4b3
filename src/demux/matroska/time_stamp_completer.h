#pragma once

#include <cstdint>

#include "demux/container/media_packet.h"

namespace tarvo {

// A Matroska block has a start time and nothing more, even when it holds a lace of frames. This
// shares the time up to the track's next block evenly among them.
class TimeStampCompleter {
 public:
  // Takes the track's next packet, and returns the earlier ones whose times it completes.
  PacketList Add(MediaPacketPtr packet);
  // Returns the packets still held, which last until `end`.
  PacketList Finish(int64_t end);
  void Clear() { held_.clear(); }

 private:
  PacketList held_;  // A packet with a time stamp, and those without that followed it.
};

}  // namespace tarvo
