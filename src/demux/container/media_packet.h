#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/media_time.h"

namespace tarvo {

// Times count 100 ns.
inline constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kUnknownDuration = std::numeric_limits<int64_t>::max();

// One unit of a track's compressed data. It is handed from the demultiplexing thread to a delivery
// thread, and belongs to whichever has it.
struct MediaPacket {
  int32_t track_number = 1;
  bool discontinuity = false;
  bool sync_point = false;
  // False when the times are not from the file: the later frames of a laced block repeat the
  // block's time.
  bool has_time_stamp = false;
  int64_t start = kNoTime;
  int64_t stop = kNoTime;
  std::vector<std::byte> data = {};
};

using MediaPacketPtr = std::shared_ptr<MediaPacket>;
using PacketList = std::vector<MediaPacketPtr>;

}  // namespace tarvo
