#pragma once

#include <cstdint>

#include "demux/container/media_packet.h"
#include "demux/container/track.h"
#include "demux/matroska/ebml_reader.h"

namespace tarvo {

// Turns the blocks of consecutive clusters into packets, one for each frame of a lace. Like the
// EbmlReader, it throws when a block is broken.
class ClusterReader {
 public:
  // Blocks of other tracks than `tracks` are passed over. Both references must stay valid.
  ClusterReader(EbmlReader& reader, const TrackList& tracks, int64_t segment_end,
                int64_t timecode_scale);

  // Goes on with the cluster at this file offset. False when there is none.
  bool EnterCluster(int64_t offset);
  // The packets of the next block; none when the clusters have ended.
  PacketList ReadMatroskaBlocks();

  // Of the next element.
  int64_t offset() const { return offset_; }

 private:
  void Enter(const EbmlNode& cluster);
  void ReadBlock(EbmlNode& node, PacketList& packets);

  EbmlReader& reader_;
  const TrackList& tracks_;
  const int64_t segment_end_;
  const int64_t timecode_scale_;  // Nanoseconds.
  int64_t offset_;
  int64_t cluster_end_ = 0;
  int64_t cluster_timecode_ = 0;
};

// In 100 ns; at least 0, and far enough from the largest time to leave room for arithmetic.
int64_t TimecodeToTime(int64_t timecode, int64_t timecode_scale);

}  // namespace tarvo
