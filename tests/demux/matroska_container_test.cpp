/*
 * Checks a Matroska container against files assembled in memory, so that the expected times, sizes
 * and positions can be worked out from the builders' arguments. The builders nest elements from
 * the inside out, and MakeFile joins them into a file and works out the cue positions. Opened then
 * feeds the bytes through a media source's pin, opens the container and fetches its tracks. Tests
 * of playback call Seek first and drain the packets with ReadAll; the others look at tracks,
 * duration or whether opening fails. Files count time in timecodes, packets and seeks in units of
 * 100 ns: at the default scale a timecode is 1 ms, or 10,000 units.
 */
#include <gmock/gmock.h>

#include <dvdmedia.h>

#include <bit>
#include <cstring>
#include <initializer_list>

#include "base/byte_writer.h"
#include "demux/container/audio_track.h"
#include "demux/container/video_track.h"
#include "demux/matroska/matroska_container.h"
#include "sources/media_source.h"
#include "sources/memory_stream.h"

namespace tarvo::test {
namespace {

using Bytes = std::vector<std::byte>;

// EBML IDs, with their length markers.
enum Id : uint32_t {
  kEbml = 0x1A45DFA3,
  kDocType = 0x4282,
  kSegment = 0x18538067,
  kInfo = 0x1549A966,
  kTimecodeScale = 0x2AD7B1,
  kDuration = 0x4489,
  kTracks = 0x1654AE6B,
  kTrackEntry = 0xAE,
  kTrackNumber = 0xD7,
  kTrackType = 0x83,
  kCodecId = 0x86,
  kCodecPrivate = 0x63A2,
  kFlagEnabled = 0xB9,
  kAudio = 0xE1,
  kSamplingFrequency = 0xB5,
  kChannels = 0x9F,
  kCues = 0x1C53BB6B,
  kCuePoint = 0xBB,
  kCueTime = 0xB3,
  kCueTrackPositions = 0xB7,
  kCueTrack = 0xF7,
  kCueClusterPosition = 0xF1,
  kCluster = 0x1F43B675,
  kTimecode = 0xE7,
  kSimpleBlock = 0xA3,
  kBlockGroup = 0xA0,
  kBlock = 0xA1,
  kTags = 0x1254C367,
  kVideo = 0xE0,
  kPixelWidth = 0xB0,
  kPixelHeight = 0xBA,
  kDisplayWidth = 0x54B0,
  kDisplayHeight = 0x54BA,
  kFrameRate = 0x2383E3,
  kDefaultDuration = 0x23E383,
  kMinCache = 0x6DE7,
  kBitDepth = 0x6264,
};

// An element with a size field of 8 bytes, so that sizes are known before the contents are.
Bytes Element(uint32_t id, std::span<const std::byte> payload, uint64_t size = UINT64_MAX) {
  ByteWriter out;
  // The ID's length follows from its highest set bit, as the marker sits there: 0x1A45DFA3 has 3
  // leading zeros, (39 - 3) / 8 = 4 bytes; 0xAE has 24, which gives 1.
  out.UintBE(id, (39 - std::countl_zero(id)) / 8);
  // The first byte, 0x01, marks a size field of 8 bytes, of which 7 hold the value. UINT64_MAX
  // stands for the payload's true size; another value is written as it is, so a test can claim
  // more data than there is.
  out.U8(0x01).UintBE(size == UINT64_MAX ? payload.size() : size, 7).Bytes(payload);
  return out.Take();
}

// The children must be finished elements, as their bytes are joined in the order given and only
// the parent's ID and size are put in front.
Bytes Master(uint32_t id, std::initializer_list<Bytes> children) {
  ByteWriter payload;
  for (const Bytes& child : children) payload.Bytes(child);
  return Element(id, payload.bytes());
}

// Adds no ID or size of its own, so an empty list gives no bytes. Takes a vector, for parts whose
// number is known only at run time.
Bytes Join(const std::vector<Bytes>& parts) {
  ByteWriter out;
  for (const Bytes& part : parts) out.Bytes(part);
  return out.Take();
}

// Leading zeros are kept, so the element's length does not depend on the value: a one-byte ID
// gives 1 + 8 + 8 = 17 bytes. MakeFile relies on this.
Bytes Uint(uint32_t id, uint64_t value) { return Element(id, ByteWriter().U64BE(value).bytes()); }

// Written as the bits of an IEEE double, high byte first; a conversion to an integer would lose
// the fraction that some tests depend on.
Bytes Float(uint32_t id, double value) {
  return Element(id, ByteWriter().U64BE(std::bit_cast<uint64_t>(value)).bytes());
}

// The payload is the characters alone, with no terminating zero.
Bytes Text(uint32_t id, std::string_view text) {
  return Element(id, std::as_bytes(std::span(text)));
}

Bytes Header(std::string_view doc_type = "matroska") {
  return Master(kEbml, {Text(kDocType, doc_type)});
}

// The scale is in nanoseconds per timecode and the duration in timecodes, so 1,000,000 and 1000
// make one second.
Bytes Info(uint64_t timecode_scale, double duration) {
  return Master(kInfo, {Uint(kTimecodeScale, timecode_scale), Float(kDuration, duration)});
}

// Type 1 is video, 2 audio and 0x11 subtitles.
Bytes TrackEntry(uint64_t number, uint64_t type, std::string_view codec = "A_AAC") {
  // The audio settings are written for video and subtitle entries too; a test that needs real
  // video settings builds its entry by hand.
  return Master(kTrackEntry,
                {Uint(kTrackNumber, number), Uint(kTrackType, type), Text(kCodecId, codec),
                 Master(kAudio, {Float(kSamplingFrequency, 48000), Uint(kChannels, 2)})});
}

// One block's content, to be wrapped by SimpleBlock or BlockGroup. A size of 0 in `sizes` makes an
// empty frame, which still takes a place in the lace.
struct Frame {
  int track;
  int16_t time;  // In timecodes, from the cluster's.
  bool keyframe = true;
  std::vector<size_t> sizes = {10};  // Xiph-laced when more than one.
};

// Each frame's bytes are its index in the lace, then its track number.
Bytes BlockPayload(const Frame& frame) {
  ByteWriter out;
  // The track number is an EBML number of one byte, with 0x80 as its length marker, so it has to
  // stay below 127. The time is signed: -2 goes out as 0xFFFE.
  out.U8(static_cast<uint8_t>(0x80 | frame.track)).U16BE(static_cast<uint16_t>(frame.time));
  const bool laced = frame.sizes.size() > 1;
  // 0x80 is the keyframe flag of a SimpleBlock and 0x02 selects Xiph lacing.
  out.U8((frame.keyframe ? 0x80 : 0) | (laced ? 0x02 : 0));
  if (laced) {
    // A lace stores its number of frames less one.
    out.U8(static_cast<uint8_t>(frame.sizes.size() - 1));
    // The last frame's size is left out, since a reader gets it from what remains of the block.
    for (size_t i = 0; i + 1 < frame.sizes.size(); ++i) {
      size_t size = frame.sizes[i];
      // A size is a run of 255s and a final byte below 255: 300 becomes 255, 45. A size of exactly
      // 255 needs the closing 0, hence >= and not >.
      for (; size >= 255; size -= 255) out.U8(255);
      out.U8(static_cast<uint8_t>(size));
    }
  }
  for (size_t i = 0; i < frame.sizes.size(); ++i) {
    // Only the first byte carries the index, so a test can tell from it that a lace was split in
    // the right places and order.
    for (size_t j = 0; j < frame.sizes[i]; ++j) out.U8(static_cast<uint8_t>(j ? frame.track : i));
  }
  return out.Take();
}

Bytes SimpleBlock(const Frame& frame) { return Element(kSimpleBlock, BlockPayload(frame)); }

// With no reference to another block in the group, Matroska takes the block for a keyframe,
// whatever the flag in its payload says.
Bytes BlockGroup(const Frame& frame) {
  return Master(kBlockGroup, {Element(kBlock, BlockPayload(frame))});
}

// The timecode comes before the blocks, because their times are relative to it.
Bytes Cluster(uint64_t timecode, const std::vector<Bytes>& blocks) {
  return Element(kCluster, Join({Uint(kTimecode, timecode), Join(blocks)}));
}

// The defaults describe one AAC track of one second with a cue but no cluster, so a test that
// wants a playable file has to add clusters. Initializers must name the fields in the order of
// declaration.
struct FileSpec {
  std::string doc_type = "matroska";
  uint64_t timecode_scale = 1'000'000;
  double duration = 1000;
  std::vector<Bytes> tracks = {TrackEntry(1, 2)};
  // Cue times in timecodes, each for the cluster of the same index.
  std::vector<uint64_t> cues = {0};
  std::vector<Bytes> clusters;
  bool cues_after_clusters = false;
  Bytes before_clusters = {};
  // The cue of this index points at `before_clusters`.
  int misplaced_cue = -1;
};

Bytes MakeFile(const FileSpec& spec) {
  const Bytes info = Info(spec.timecode_scale, spec.duration);
  const Bytes tracks = Element(kTracks, Join(spec.tracks));
  // Positions count from the segment's data.
  const auto cues = [&](size_t before_clusters) {
    std::vector<Bytes> points;
    size_t position = before_clusters + spec.before_clusters.size();
    for (size_t i = 0; i < spec.cues.size(); ++i) {
      // The default of -1 equals no index, so then each cue gets its running position.
      const size_t target = std::cmp_equal(i, spec.misplaced_cue) ? before_clusters : position;
      points.push_back(Master(
          kCuePoint,
          {Uint(kCueTime, spec.cues[i]),
           Master(kCueTrackPositions, {Uint(kCueTrack, 1), Uint(kCueClusterPosition, target)})}));
      // Cues beyond the last cluster all get the position where the clusters end; clusters beyond
      // the last cue are written without one.
      if (i < spec.clusters.size()) position += spec.clusters[i].size();
    }
    return Element(kCues, Join(points));
  };
  // Every number has a size of 8 bytes, so the size of the Cues is known before their contents.
  const size_t front = info.size() + tracks.size();
  // Here the Cues do not shift the clusters, so the positions start right after the info and the
  // tracks.
  if (spec.cues_after_clusters) {
    return Join(
        {Header(spec.doc_type), Element(kSegment, Join({info, tracks, spec.before_clusters,
                                                        Join(spec.clusters), cues(front)}))});
  }
  // The Cues stand in front of the clusters and so move them by their own length. A first build
  // with position 0 gives that length, 81 bytes for one cue, and the second build has the right
  // positions.
  const Bytes index = cues(front + cues(0).size());
  return Join(
      {Header(spec.doc_type),
       Element(kSegment, Join({info, tracks, index, spec.before_clusters, Join(spec.clusters)}))});
}

// A container over the bytes, which it reads through a media source's pin.
class Opened {
 public:
  // Failure to open is recorded and not reported, so that tests can expect it. Members go in
  // reverse order of declaration: the container first, then the source, and the bytes last.
  explicit Opened(Bytes bytes) : bytes_(std::move(bytes)) {
    EXPECT_EQ(source_->pin().AttachStream(CreateMemoryStream(bytes_)), S_OK);
    container_ = CreateMatroskaContainer({}, ComPtr<IAsyncReader>(&source_->pin()));
    // Tracks are asked for only after a successful Open, and a file counts as opened only when
    // both calls succeed.
    opened_ = container_->Open() && container_->GetTracks(tracks_);
  }

  bool opened() const { return opened_; }
  MediaContainer& container() { return *container_; }
  const TrackList& tracks() const { return tracks_; }

  // A failed read and the end of the data both end the loop, and what was read before is kept. The
  // limit of 1000 calls stops a container that never runs dry from hanging the test.
  PacketList ReadAll() {
    PacketList all;
    for (int i = 0; i < 1000; ++i) {
      PacketList packets;
      if (!container_->TakePackets(packets) || packets.empty()) break;
      all.insert(all.end(), packets.begin(), packets.end());
    }
    return all;
  }

 private:
  const Bytes bytes_;
  const ComPtr<MediaSource> source_ = MakeCom<MediaSource>();
  std::unique_ptr<MediaContainer> container_;
  TrackList tracks_;
  bool opened_ = false;
};

// The fields of a packet that tests compare as a whole; the stream operator lets a failed match
// print them readably.
struct Seen {
  int track;
  int64_t start;
  bool sync_point;
  bool has_time_stamp;
  size_t size;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{track " << seen.track << " at " << seen.start << (seen.sync_point ? " key" : "")
             << (seen.has_time_stamp ? " stamped" : "") << ", " << seen.size << " bytes}";
}

std::vector<Seen> Summary(const PacketList& packets) {
  std::vector<Seen> seen;
  for (const MediaPacketPtr& packet : packets) {
    seen.push_back({packet->track_number, packet->start, packet->sync_point, packet->has_time_stamp,
                    packet->data.size()});
  }
  return seen;
}

TEST(MatroskaContainerTest, MakesAPacketOfEachFrameOfTheBlocksOfListedTracks) {
  // A timecode of 100,000 ns is 1000 units, so block 0 of cluster 10 starts at 10,000 and the
  // block at -2 in cluster 20 at 18,000. Track 3 has no entry, so its block must vanish. In a
  // lace, the first packet alone carries the time stamp.
  Opened file(MakeFile({
      .timecode_scale = 100'000,
      .tracks = {TrackEntry(1, 2), TrackEntry(2, 0x11, "S_TEXT/UTF8"), TrackEntry(5, 1, "V_X")},
      .clusters = {Cluster(10, {SimpleBlock({.track = 1, .time = 0, .sizes = {3, 300, 4}}),
                                SimpleBlock({.track = 2, .time = 1}),
                                SimpleBlock({.track = 3, .time = 2}),
                                SimpleBlock({.track = 5, .time = 3, .keyframe = false}),
                                BlockGroup({.track = 5, .time = 4, .sizes = {6, 0}}),
                                SimpleBlock({.track = 1, .time = 5, .sizes = {0}})}),
                   Cluster(20, {SimpleBlock({.track = 1, .time = -2})})},
  }));
  ASSERT_TRUE(file.opened());
  ASSERT_EQ(file.tracks().size(), 2u);  // Subtitles are not listed.
  EXPECT_EQ(file.tracks()[1]->number, 5);
  ASSERT_TRUE(file.container().Seek(0));

  const PacketList packets = file.ReadAll();
  // A timecode is 10 us; an empty frame of a SimpleBlock is no packet.
  EXPECT_THAT(
      Summary(packets),
      testing::ElementsAre(Seen{1, 10'000, true, true, 3}, Seen{1, 10'000, false, false, 300},
                           Seen{1, 10'000, false, false, 4}, Seen{5, 13'000, false, true, 10},
                           Seen{5, 14'000, true, true, 6}, Seen{5, 14'000, true, false, 0},
                           Seen{1, 18'000, true, true, 10}));
  ASSERT_EQ(packets.size(), 7u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(packets[i]->data.front(), std::byte(i));
}

TEST(MatroskaContainerTest, DescribesTheEnabledTracksFromTheirEntries) {
  ByteWriter avc;
  // An AVC configuration record: version, profile, compatibility and level, then 4-byte NAL
  // lengths (0xFF), one SPS of 2 bytes (0xE1) and one PPS of 1 byte. The parameter sets are
  // placeholder text.
  avc.U8(1).U8(66).U8(0).U8(30).U8(0xFF).U8(0xE1).U16BE(2).Text("sp").U8(1).U16BE(1).Text("p");
  const Bytes video = Master(
      kTrackEntry,
      {Uint(kTrackNumber, 1), Uint(kTrackType, 1), Text(kCodecId, "V_MPEG4/ISO/AVC"),
       Element(kCodecPrivate, avc.bytes()), Uint(kDefaultDuration, 40'000'000), Uint(kMinCache, 1),
       Master(kVideo,
              {Uint(kPixelWidth, 720), Uint(kPixelHeight, 576), Uint(kDisplayWidth, 1024)})});
  // The number after the type, as a muxer may write it; and a track that is switched off.
  const Bytes sound = Master(
      kTrackEntry, {Uint(kTrackType, 2), Uint(kTrackNumber, 3), Text(kCodecId, "A_PCM/INT/LIT"),
                    Master(kAudio, {Float(kSamplingFrequency, 44100.9), Uint(kChannels, 6),
                                    Uint(kBitDepth, 24)})});
  // Its number lies between the other two, so if it were listed, the count below would be 3.
  const Bytes disabled = Master(kTrackEntry, {Uint(kTrackNumber, 2), Uint(kTrackType, 2),
                                              Uint(kFlagEnabled, 0), Text(kCodecId, "A_AAC")});
  Opened file(MakeFile(
      {.tracks = {video, disabled, sound}, .clusters = {Cluster(0, {SimpleBlock({.track = 1})})}}));
  ASSERT_TRUE(file.opened());
  ASSERT_EQ(file.tracks().size(), 2u);

  // A cast to a reference throws when the track has another type, so the checks below never run on
  // the wrong class.
  const auto& picture = dynamic_cast<const VideoTrack&>(*file.tracks()[0]);
  EXPECT_EQ(picture.number, 1);
  EXPECT_TRUE(picture.has_min_cache);
  EXPECT_EQ(picture.display_width, 1024);
  EXPECT_EQ(picture.display_height, 576);  // From the pixels, as the file says nothing else.
  ASSERT_EQ(picture.media_types.size(), 1u);
  const auto* info = picture.media_types[0].FormatAs<MPEG2VIDEOINFO>();
  ASSERT_TRUE(info);
  // The default duration of 40,000,000 ns is 40 ms, or 400,000 units.
  EXPECT_EQ(info->hdr.AvgTimePerFrame, 400'000);
  EXPECT_EQ(info->hdr.dwPictAspectRatioX, 1024u);
  EXPECT_EQ(info->hdr.dwPictAspectRatioY, 576u);
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);

  const auto& pcm = dynamic_cast<const AudioTrack&>(*file.tracks()[1]);
  EXPECT_EQ(pcm.number, 3);
  EXPECT_FALSE(pcm.has_min_cache);
  // 44100.9 in the file: the fraction is cut off, not rounded.
  EXPECT_EQ(pcm.sample_rate, 44100);
  EXPECT_EQ(pcm.channels, 6);
  EXPECT_EQ(pcm.bits_per_sample, 24);
  ASSERT_EQ(pcm.media_types.size(), 1u);
  EXPECT_EQ(pcm.media_types[0].wave_format()->wFormatTag, 0);
}

TEST(MatroskaContainerTest, TakesTheDurationFromTheScaleAndTheInfo) {
  // 5000 timecodes of 1 ms are 5 s, or 50,000,000 units. The single block lies at 0, so the result
  // cannot come from the last block's time.
  Opened file(
      MakeFile({.duration = 5000.0, .clusters = {Cluster(0, {SimpleBlock({.track = 1})})}}));
  ASSERT_TRUE(file.opened());
  EXPECT_EQ(file.container().duration(), 50'000'000);
}

TEST(MatroskaContainerTest, RefusesWhatItCannotPlay) {
  const std::vector<Bytes> clusters = {Cluster(0, {SimpleBlock({.track = 1})})};
  struct Case {
    std::string name;
    Bytes file;
  };
  // The control: it must open at the end of the test, which shows that the shared cluster and the
  // defaults are not what gets the other files refused.
  const Bytes good = MakeFile({.clusters = clusters});
  // The size field claims 2^40 bytes of codec data while none follow, so opening has to fail on
  // the claim.
  const Bytes huge_private =
      MakeFile({.tracks = {Master(kTrackEntry, {Uint(kTrackNumber, 1), Uint(kTrackType, 2),
                                                Element(kCodecPrivate, {}, 1ULL << 40)})},
                .clusters = clusters});
  const Case cases[] = {
      {"WebM", MakeFile({.doc_type = "webm", .clusters = clusters})},
      {"Cues after the clusters", MakeFile({.clusters = clusters, .cues_after_clusters = true})},
      {"no duration", MakeFile({.duration = 0, .clusters = clusters})},
      {"no timecode scale", MakeFile({.timecode_scale = 0, .clusters = clusters})},
      {"no cluster", MakeFile({})},
      {"codec data of a terabyte", huge_private},
      {"no header", Bytes(good.begin() + 4, good.end())},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Opened(c.file).opened()) << c.name;
  }
  EXPECT_TRUE(Opened(good).opened());
}

TEST(MatroskaContainerTest, PlaysWhatACutOffFileHas) {
  Bytes bytes = MakeFile({.clusters = {Cluster(0, {SimpleBlock({.track = 1, .time = 0}),
                                                   SimpleBlock({.track = 1, .time = 20}),
                                                   SimpleBlock({.track = 1, .time = 40})})}});
  // The last frame has 10 bytes, so the cut falls in the middle of it. The sizes of its block, the
  // cluster and the segment still count the lost bytes, and the two blocks before it must come out
  // all the same.
  bytes.resize(bytes.size() - 5);
  Opened file(std::move(bytes));
  ASSERT_TRUE(file.opened());
  ASSERT_TRUE(file.container().Seek(0));
  EXPECT_EQ(file.ReadAll().size(), 2u);
}

// Video of track 1 begins at 3 ms, after the sound of track 2, as in files that ffmpeg writes.
FileSpec VideoAndSound() {
  // Three clusters of a second each, with a cue at each cluster's start. The keyframes of track 1
  // lie in mid-cluster, at 503, 1503 and 2503 ms, so a cue's time is never that of a keyframe.
  std::vector<Bytes> clusters;
  for (int second = 0; second < 3; ++second) {
    std::vector<Bytes> blocks;
    for (int16_t ms = 0; ms < 1000; ms += 100) {
      blocks.push_back(SimpleBlock({.track = 2, .time = ms}));
      blocks.push_back(
          SimpleBlock({.track = 1, .time = static_cast<int16_t>(ms + 3), .keyframe = ms == 500}));
    }
    clusters.push_back(Cluster(second * 1000, blocks));
  }
  return {.tracks = {TrackEntry(1, 1, "V_X"), TrackEntry(2, 2)},
          .cues = {0, 1000, 2000},
          .clusters = clusters};
}

// Milliseconds, for short.
std::vector<int64_t> StartsOfTrack(const PacketList& packets, int track) {
  std::vector<int64_t> starts;
  for (const MediaPacketPtr& packet : packets) {
    if (packet->track_number == track) starts.push_back(packet->start / 10'000);
  }
  return starts;
}

TEST(MatroskaContainerTest, SeeksToTheLastKeyframeOfTrackOneAtOrBeforeTheTime) {
  Opened file(MakeFile(VideoAndSound()));
  ASSERT_TRUE(file.opened());
  // Called once, before the seeks; the cases below then share this container.
  file.container().BuildIndex();
  struct Case {
    int64_t ms;
    int64_t first_video;
    int64_t first_sound;
  };
  const Case cases[] = {
      {0, 3, 0},  // Before the first keyframe: from the first block.
      {2, 3, 0},          {503, 503, 600},
      {1502, 503, 600},  // Before the keyframe of the cued cluster: an earlier cue.
      {1503, 1503, 1600}, {2900, 2503, 2600},
      {9000, 2503, 2600},
  };
  // Each case reads to the end, so the next Seek also has to bring the container back from there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    ASSERT_TRUE(file.container().Seek(c.ms * 10'000));
    const PacketList packets = file.ReadAll();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(StartsOfTrack(packets, 1).front(), c.first_video);
    // Sound begins at the first block after the video keyframe in the file: the block at 500 ms
    // lies before the one at 503, so 600 is the first to come out.
    EXPECT_EQ(StartsOfTrack(packets, 2).front(), c.first_sound);
    EXPECT_EQ(StartsOfTrack(packets, 1).back(), 2903);
  }
}

TEST(MatroskaContainerTest, StartsVorbisTwoKeyframesEarlyAndPassesOverWrongCues) {
  // Every block is a keyframe, 100 ms apart, so the starting point depends on how far back the
  // seek goes and not on where keyframes happen to be.
  std::vector<Bytes> clusters;
  for (int second = 0; second < 3; ++second) {
    std::vector<Bytes> blocks;
    for (int16_t ms = 0; ms < 1000; ms += 100)
      blocks.push_back(SimpleBlock({.track = 1, .time = ms}));
    clusters.push_back(Cluster(second * 1000, blocks));
  }
  // The last cue points at the Tags in front of the clusters.
  Opened file(MakeFile({.tracks = {TrackEntry(1, 2, "A_VORBIS")},
                        .cues = {0, 1000, 2000},
                        .clusters = clusters,
                        .before_clusters = Master(kTags, {}),
                        .misplaced_cue = 2}));
  ASSERT_TRUE(file.opened());
  file.container().BuildIndex();
  // For 1050 ms the keyframes at or before it are 1000 and 900, and reading starts at the second,
  // which lies in the cluster before. For 50 ms there is just the one at 0. The target 2550 lies
  // in the cluster whose cue is wrong, and must still lead to 2400.
  for (const auto& [ms, first] : {std::pair{50, 0}, {150, 0}, {1050, 900}, {2550, 2400}}) {
    SCOPED_TRACE(ms);
    ASSERT_TRUE(file.container().Seek(ms * 10'000));
    EXPECT_EQ(StartsOfTrack(file.ReadAll(), 1).front(), first);
  }
}

}  // namespace
}  // namespace tarvo::test
