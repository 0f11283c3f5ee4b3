#include "demux/container/media_container.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvo {

MediaContainer::MediaContainer(ReadAheadDurationSource duration_source,
                               ComPtr<ISourceStream> stream)
    : duration_source_(std::move(duration_source)), stream_(std::move(stream)) {}

bool MediaContainer::TakePackets(PacketList& packets) {
  if (queue_.empty()) return ReadFrame(packets);
  packets = std::exchange(queue_, {});
  return true;
}

bool MediaContainer::ReadAhead(int64_t start) {
  const bool ask_source = std::exchange(first_read_ahead_, false) && duration_source_;
  queued_span_ = 0;
  while (queued_span_ <= (ask_source ? duration_source_() : preroll_)) {
    PacketList packets;
    if (!ReadFrame(packets)) return false;
    if (packets.empty()) break;
    queued_span_ = packets.back()->start - start;
    queue_.insert(queue_.end(), packets.begin(), packets.end());
  }
  return true;
}

void MediaContainer::ResetQueue(PacketList packets) {
  queue_ = std::move(packets);
  queued_span_ = 0;
}

void MediaContainer::set_bitrate(int64_t bits_per_second) {
  bitrate_ = static_cast<int32_t>(
      std::clamp<int64_t>(bits_per_second, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace tarvo
