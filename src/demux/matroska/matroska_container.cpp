/*
 * Presents a Matroska file as a MediaContainer. Open finds the segment, its Info, Tracks and Cues
 * and the first cluster; GetTracks and BuildIndex then load the tracks and cues, and Seek looks
 * for a keyframe from which `time` can be reached. Packets come from one ClusterReader, whose
 * position ReadFrame and Seek share. It selects blocks by tracks_, which is empty until GetTracks,
 * so before that call blocks yield no packets and Seek fails.
 */
#include "demux/matroska/matroska_container.h"

#include <ebml/EbmlSubHead.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxCuesData.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTracks.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <utility>

#include "demux/matroska/cluster_reader.h"
#include "demux/matroska/matroska_tracks.h"

namespace tarvo {
namespace {

using namespace libmatroska;

struct CueEntry {
  int64_t time;            // 100 ns.
  int64_t cluster_offset;  // In the file.
};

// Both libraries, and the EbmlReader, throw on a broken file.
template <class Operation>
bool Succeeds(Operation operation) {
  try {
    return operation();
  } catch (const std::exception&) {
    return false;
  }
}

void Append(PacketList& list, const PacketList& more) {
  list.insert(list.end(), more.begin(), more.end());
}

class MatroskaContainer final : public MediaContainer {
 public:
  MatroskaContainer(ReadAheadDurationSource duration_source, ComPtr<IAsyncReader> reader)
      : MediaContainer(std::move(duration_source), reader.As<ISourceStream>()), reader_(reader) {}

  bool Open() override {
    return Succeeds([&] { return OpenMatroska(); });
  }
  bool GetTracks(TrackList& tracks) override {
    return Succeeds([&] { return ListTracks(tracks); });
  }
  bool BuildIndex() override {
    return Succeeds([&] { return ReadMatroskaCues(); });
  }
  bool Seek(int64_t time) override {
    ResetQueue();
    return Succeeds([&] { return SeekMatroska(time); });
  }

 private:
  bool ReadFrame(PacketList& packets) override {
    if (!clusters_) return false;
    return Succeeds([&] {
      // At the end of the clusters this adds nothing and the result is still true, so a caller has
      // to look at the packets too.
      Append(packets, clusters_->ReadMatroskaBlocks());
      return true;
    });
  }

  bool OpenMatroska();
  bool CheckMatroskaDocType(const EbmlNode& header);
  void ReadMatroskaInfo(const EbmlNode& info);
  bool ListTracks(TrackList& tracks);
  bool ReadMatroskaCues();
  std::optional<CueEntry> ReadCuePoint(const EbmlNode& point);
  bool SeekMatroska(int64_t time);
  PacketList ReadFromLastKeyframe(int64_t time, int64_t search_end);

  EbmlReader reader_;
  std::optional<EbmlNode> segment_;
  std::optional<EbmlNode> tracks_element_;
  std::optional<EbmlNode> cues_element_;
  int64_t timecode_scale_ = 0;  // Nanoseconds.
  int64_t first_cluster_offset_ = 0;
  TrackList tracks_;
  std::vector<CueEntry> cues_;             // By time.
  // Refers to reader_ and tracks_, so it is declared after them, and the object must not be moved.
  std::optional<ClusterReader> clusters_;  // Once open.
};

bool MatroskaContainer::OpenMatroska() {
  const std::optional<EbmlNode> header = reader_.FindHeader();
  if (!header || !CheckMatroskaDocType(*header)) return false;
  segment_ = reader_.TopLevelAt(header->end, EBML_INFO(KaxSegment));
  if (!segment_) return false;

  // Stops at the first cluster, so Info, Tracks and Cues count only when they come before it.
  // Offset 0 can stand for "not found yet" because the EBML header precedes the segment.
  for (int64_t offset = segment_->data_start; first_cluster_offset_ == 0;) {
    std::optional<EbmlNode> child = reader_.ChildAt(EBML_INFO(KaxSegment), offset, segment_->end);
    if (!child) return false;
    const int64_t child_offset = std::exchange(offset, child->end);
    if (child->Is<KaxInfo>()) {
      ReadMatroskaInfo(*child);
    } else if (child->Is<KaxTracks>()) {
      tracks_element_ = std::move(child);
    } else if (child->Is<KaxCues>()) {
      cues_element_ = std::move(child);
    } else if (child->Is<KaxCluster>()) {
      first_cluster_offset_ = child_offset;
    }
  }
  // The duration is 0 when Info gave no scale, no duration or an implausible one.
  if (!tracks_element_ || !cues_element_ || duration() == 0) return false;
  return clusters_.emplace(reader_, tracks_, segment_->end, timecode_scale_)
      .EnterCluster(first_cluster_offset_);
}

bool MatroskaContainer::CheckMatroskaDocType(const EbmlNode& header) {
  std::optional<std::string> doc_type;
  reader_.ForEachChild(header, [&](EbmlNode& field) {
    if (!doc_type && field.Is<libebml::EDocType>()) doc_type = reader_.Text(field);
  });
  return doc_type == "matroska";
}

void MatroskaContainer::ReadMatroskaInfo(const EbmlNode& info) {
  double timecodes = 0;
  reader_.ForEachChild(info, [&](EbmlNode& field) {
    if (field.Is<KaxTimecodeScale>()) timecode_scale_ = reader_.Unsigned(field);
    if (field.Is<KaxDuration>()) timecodes = reader_.Float(field);
  });
  // Computed after the walk, as the two fields may come in either order. A scale of 1,000,000 and
  // 90,000 timecodes give 9e10 ns, stored as 900,000,000 units, or 90 s.
  const double nanoseconds = static_cast<double>(timecode_scale_) * timecodes;
  // NaN fails this test as well, and the upper bound keeps the cast within int64_t.
  const bool plausible = nanoseconds > 0 && nanoseconds < static_cast<double>(kUnknownDuration);
  set_duration(plausible ? static_cast<int64_t>(nanoseconds) / 100 : 0);
}

bool MatroskaContainer::ListTracks(TrackList& tracks) {
  if (!clusters_) return false;
  // Assigned in place, since clusters_ refers to this very list.
  tracks_ = ReadMatroskaTracks(reader_, *tracks_element_);
  tracks.insert(tracks.end(), tracks_.begin(), tracks_.end());
  return !tracks_.empty();
}

bool MatroskaContainer::ReadMatroskaCues() {
  if (!clusters_) return false;
  std::vector<CueEntry> cues;
  reader_.ForEachChild(*cues_element_, [&](EbmlNode& point) {
    if (!point.Is<KaxCuePoint>()) return;
    if (const std::optional<CueEntry> entry = ReadCuePoint(point)) cues.push_back(*entry);
  });
  // SeekMatroska's binary search needs this order. cues_ is replaced only at the end, so a broken
  // cue leaves it as it was, and a seek can still start from the first cluster.
  std::ranges::stable_sort(cues, {}, &CueEntry::time);
  cues_ = std::move(cues);
  return true;
}

// Empty unless it points into the segment.
std::optional<CueEntry> MatroskaContainer::ReadCuePoint(const EbmlNode& point) {
  int64_t timecode = 0;
  std::optional<int64_t> position;
  reader_.ForEachChild(point, [&](EbmlNode& field) {
    if (field.Is<KaxCueTime>()) timecode = reader_.Unsigned(field);
    if (position || !field.Is<KaxCueTrackPositions>()) return;
    reader_.ForEachChild(field, [&](EbmlNode& place) {
      if (place.Is<KaxCueClusterPosition>()) position = reader_.Unsigned(place);
    });
  });
  // The position counts from the start of the segment's data: 4096 with data at 48 gives 4144. The
  // test comes before the sum, which a huge position would overflow.
  if (!position || *position >= segment_->end - segment_->data_start) return std::nullopt;
  return CueEntry{.time = TimecodeToTime(timecode, timecode_scale_),
                  .cluster_offset = segment_->data_start + *position};
}

// Tries clusters from late to early until one leads to the keyframes needed at or before `time`.
// When none does, reading starts again from the first cluster.
bool MatroskaContainer::SeekMatroska(int64_t time) {
  if (!clusters_ || tracks_.empty()) return false;

  if (time > 0) {
    // What lies from here on has been searched. A cue to the same cluster or a later one is
    // skipped, and the next try stops looking for its first keyframe here.
    int64_t searched_from = segment_->end;
    const auto from_cluster = [&](int64_t offset) {
      // A cue that points at anything but a cluster is of no use, but an earlier one may be.
      if (offset < first_cluster_offset_ || offset >= searched_from ||
          !clusters_->EnterCluster(offset)) {
        return false;
      }
      PacketList packets = ReadFromLastKeyframe(time, std::exchange(searched_from, offset));
      if (packets.empty()) return false;
      const int64_t start = packets.front()->start;
      // The search has moved clusters_ past these packets, so they would be lost if they were not
      // queued here. `start` is read before the move empties the list.
      ResetQueue(std::move(packets));
      ReadAhead(start);
      return true;
    };
    // The cued clusters before `time`, latest first, and at last the first cluster.
    const auto later = std::ranges::lower_bound(cues_, time, {}, &CueEntry::time);
    // A cue at exactly `time` is left out: with cues at 10, 20 and 30 s, a seek to 20 s begins
    // with the cue at 10 s, and one to 25 s with that at 20 s.
    for (auto cue = std::make_reverse_iterator(later); cue != cues_.rend(); ++cue) {
      if (from_cluster(cue->cluster_offset)) return true;
    }
    if (from_cluster(first_cluster_offset_)) return true;
  }

  // No keyframe comes before `time`: nothing of the file is left out.
  if (!clusters_->EnterCluster(first_cluster_offset_)) return false;
  ReadAhead(0);
  return true;
}

// Reads on to the first block after `time`, and returns what a decoder needs to get there. Returns
// nothing when no keyframe came, or none before the file offset `search_end`.
PacketList MatroskaContainer::ReadFromLastKeyframe(int64_t time, int64_t search_end) {
  // Track 1 if it is listed, else the first track, decides where groups begin. Blocks of the other
  // tracks go along with them.
  const Track* first = FindTrack(tracks_, 1);
  const Track& reference = first ? *first : *tracks_.front();
  // A Vorbis packet yields sound only when it overlaps the one before.
  const size_t keyframes_needed = reference.codec_id == "A_VORBIS" ? 2 : 1;

  // Holds at most keyframes_needed groups. With keyframes at 0, 4 and 8 s and a seek to 6 s, the
  // one group runs from 4 s through the first block after 6 s; Vorbis would keep the groups from 0
  // and 4 s.
  std::deque<PacketList> groups;  // Each from a keyframe up to the next.
  for (bool before_time = true; before_time;) {
    // search_end binds only until a keyframe is found; a group once begun is read on up to `time`,
    // even past that offset. The end of the clusters or a broken block also stops the loop, and
    // the groups so far are kept.
    PacketList block;
    if ((groups.empty() && clusters_->offset() >= search_end) || !ReadFrame(block) ||
        block.empty()) {
      break;
    }
    const MediaPacket& packet = *block.front();
    before_time = packet.start <= time;
    if (before_time && packet.sync_point && packet.track_number == reference.number) {
      if (groups.size() == keyframes_needed) groups.pop_front();
      groups.emplace_back();
    }
    if (!groups.empty()) Append(groups.back(), block);
  }

  PacketList packets;
  if (groups.size() < keyframes_needed) return packets;
  for (const PacketList& group : groups) Append(packets, group);
  return packets;
}

}  // namespace

std::unique_ptr<MediaContainer> CreateMatroskaContainer(ReadAheadDurationSource duration_source,
                                                        ComPtr<IAsyncReader> reader) {
  return std::make_unique<MatroskaContainer>(std::move(duration_source), std::move(reader));
}

}  // namespace tarvo
