#include "demux/matroska/time_stamp_completer.h"

#include <iterator>
#include <utility>

namespace tarvo {

PacketList TimeStampCompleter::Add(MediaPacketPtr packet) {
  if (!packet->has_time_stamp && held_.empty()) return {};  // Nothing tells its time.
  PacketList completed = packet->has_time_stamp ? Finish(packet->start) : PacketList();
  held_.push_back(std::move(packet));
  return completed;
}

PacketList TimeStampCompleter::Finish(int64_t end) {
  if (held_.empty()) return {};
  int64_t time = held_.front()->start;
  // Pictures are stored in decoding order, so the next block may well be an earlier one.
  const int64_t step = end > time ? (end - time) / std::ssize(held_) : 1;
  for (const MediaPacketPtr& packet : held_) {
    packet->start = time;
    packet->stop = time += step;
  }
  // Moved out, so that the list keeps its room for the packets to come.
  PacketList completed(std::make_move_iterator(held_.begin()),
                       std::make_move_iterator(held_.end()));
  held_.clear();
  return completed;
}

}  // namespace tarvo
