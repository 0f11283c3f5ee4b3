/*
 * Walks the clusters of a segment by file offset and turns their blocks into packets. EnterCluster
 * places the walk on a cluster; ReadMatroskaBlocks then goes from element to element, entering the
 * clusters that follow by itself, until a block has yielded packets. offset_, cluster_end_ and
 * cluster_timecode_ carry the position between calls. offset_ starts at the segment's end, so
 * there is nothing to read until EnterCluster has succeeded.
 */
#include "demux/matroska/cluster_reader.h"

#include <ebml/EbmlVoid.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>

#include <algorithm>

#include "base/byte_reader.h"
#include "demux/matroska/matroska_tracks.h"

namespace tarvo {
namespace {

using namespace libmatroska;

constexpr int64_t kFarFuture = kUnknownDuration / 4;
constexpr int64_t kNanosecondsPerUnit = 100;

}  // namespace

ClusterReader::ClusterReader(EbmlReader& reader, const TrackList& tracks, int64_t segment_end,
                             int64_t timecode_scale)
    : reader_(reader),
      tracks_(tracks),
      segment_end_(segment_end),
      timecode_scale_(timecode_scale),
      offset_(segment_end) {}

bool ClusterReader::EnterCluster(int64_t offset) {
  const std::optional<EbmlNode> node = reader_.ChildAt(EBML_INFO(KaxSegment), offset, segment_end_);
  if (!node || !node->Is<KaxCluster>()) return false;
  // Reached only for a real cluster, so a failed call leaves the current position as it was.
  Enter(*node);
  return true;
}

PacketList ClusterReader::ReadMatroskaBlocks() {
  PacketList packets;
  while (packets.empty()) {
    // A cluster of unknown size ends where an element of the segment begins.
    const bool in_cluster = offset_ < cluster_end_;
    std::optional<EbmlNode> node = reader_.ChildAt(
        in_cluster ? EBML_INFO(KaxCluster) : EBML_INFO(KaxSegment), offset_, segment_end_);
    if (!node) break;
    if (node->Is<KaxCluster>()) {
      Enter(*node);
      continue;
    }
    // Between clusters only a Void is stepped over. Anything else there, such as Cues, ends the
    // walk, and so does a segment element that turns up inside a cluster of unknown size.
    if (!node->Is<libebml::EbmlVoid>() && (!in_cluster || node->of_upper_level)) break;

    if (node->Is<KaxClusterTimecode>()) {
      // The cap leaves room to add a block's signed relative time without overflow.
      cluster_timecode_ = std::min(reader_.Unsigned(*node), kFarFuture);
    } else if (node->Is<KaxSimpleBlock>()) {
      ReadBlock(*node, packets);
    } else if (node->Is<KaxBlockGroup>()) {
      reader_.ForEachChild(*node, [&](EbmlNode& child) {
        if (child.Is<KaxBlock>()) ReadBlock(child, packets);
      });
    }
    offset_ = node->end;
  }
  return packets;
}

void ClusterReader::Enter(const EbmlNode& cluster) {
  offset_ = cluster.data_start;
  cluster_end_ = cluster.end;
}

void ClusterReader::ReadBlock(EbmlNode& node, PacketList& packets) {
  const std::optional<std::span<const std::byte>> read = reader_.Block(node);
  if (!read) return;
  const std::span<const std::byte> contents = *read;
  auto& block = static_cast<KaxInternalBlock&>(*node.element);
  if (!block.ValueIsSet() || !FindTrack(tracks_, block.TrackNum())) return;

  const bool simple = node.Is<KaxSimpleBlock>();
  // With a cluster at 5000, a block at +40 and a scale of 1,000,000 ns this is 5040 * 1,000,000 /
  // 100 = 50,400,000, or 5.04 s.
  const int64_t time =
      TimecodeToTime(cluster_timecode_ + block.GetRelativeTimestamp(), timecode_scale_);
  for (unsigned i = 0; i < block.NumberFrames(); ++i) {
    // The library has undone the lacing, with sizes that come from the file.
    DataBuffer& buffer = block.GetBuffer(i);
    ByteReader in(contents);
    // The frame's address becomes an offset into the block, so that a frame lying outside it fails
    // the ok() test below.
    in.Seek(reinterpret_cast<uintptr_t>(buffer.Buffer()) -
            reinterpret_cast<uintptr_t>(contents.data()));
    const std::span<const std::byte> frame = in.Bytes(buffer.Size());
    if (!in.ok()) return;
    if (simple && frame.empty()) continue;

    packets.push_back(std::make_shared<MediaPacket>(MediaPacket{
        .track_number = block.TrackNum(),
        .sync_point = !simple || (i == 0 && static_cast<KaxSimpleBlock&>(block).IsKeyframe()),
        .has_time_stamp = i == 0,
        .start = time,
        .stop = time + 1,
        .data = {frame.begin(), frame.end()}}));
  }
}

// A negative relative time can outweigh the cluster's, say 3 - 5 = -2; the result is then 0.
int64_t TimecodeToTime(int64_t timecode, int64_t timecode_scale) {
  return std::clamp<int64_t>(MulDiv64(timecode, timecode_scale, kNanosecondsPerUnit), 0,
                             kFarFuture);
}

}  // namespace tarvo
