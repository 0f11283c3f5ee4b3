/*
 * Walks the chunks of a DSDIFF file once on opening, then hands out its sound frame by frame. The
 * property chunk gives the channel count and rate, which the sound chunk needs to work out its
 * frame size, and the sound's length in turn gives the markers a default end for each track. Track
 * times become a byte range in select_track, and read_frame and seek work inside that range. The
 * media's own position is the read cursor they share, so a helper called between reads has to put
 * it back.
 */
#include "sacd/dsdiff_reader.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/byte_reader.h"

namespace tarvo {
namespace {

// A 4-byte id and an 8-byte big-endian size.
constexpr size_t kChunkHeaderSize = 12;
// AddMarker takes the first 14 of these bytes: the time, the offset and the type. The rest is read
// but not used.
constexpr size_t kMarkerSize = 22;
// The shortest that a coded frame's chunk can be: its header and one byte.
constexpr uint64_t kSmallestDstFrame = kChunkHeaderSize + 1;
// Bits of open's mode, so both can be set together.
constexpr int kSkipMarkers = 1;
constexpr int kIgnoreTrackStops = 2;
constexpr uint16_t kTrackStart = 0;
constexpr uint16_t kTrackStop = 1;
constexpr int kUnknownLoudspeakers = 65535;
// The most that a DSD stream carries.
constexpr int kMaxChannels = 6;

// The default that goes with a channel count, in the same code as an LSCO chunk. Of CHNL and LSCO,
// the later one in the file sets the final value.
int LoudspeakersOf(int channels) {
  switch (channels) {
    case 2:
      return 0;
    case 5:
      return 3;
    case 6:
      return 4;
    default:
      return kUnknownLoudspeakers;
  }
}

}  // namespace

std::optional<sacd_dsdiff_t::ChunkHeader> sacd_dsdiff_t::ReadChunkHeader() {
  std::array<std::byte, kChunkHeaderSize> bytes;
  if (media_->read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  base::ByteReader in(bytes);
  // Members of a braced initializer are evaluated in order, so the id is taken before the size.
  // The start is filled in afterwards, from the position just past the header.
  ChunkHeader header{.id = std::string(in.Text(4)), .start = 0, .size = in.U64BE()};
  header.start = media_->get_position();
  // A size past any file there can be would overflow the arithmetic on it.
  if (header.size > static_cast<uint64_t>(INT64_MAX / 4)) return std::nullopt;
  return header;
}

// Works from the chunk's own end, so it doesn't matter how much of the contents the caller has
// read. A missing pad byte at the very end is tolerated: a chunk that ends at 101 is padded to
// 102, which a limit of 101 still accepts, and the seek stops at 101.
bool sacd_dsdiff_t::SkipChunk(const ChunkHeader& chunk, int64_t limit) {
  int64_t next = chunk.end();
  if (next % 2) ++next;
  if (next > limit + 1) return false;
  return media_->seek(std::min(next, limit), kSeekFromStart);
}

bool sacd_dsdiff_t::open(sacd_media_t* media, int mode) {
  close();
  media_ = media;
  if (!media_ || !media_->seek(0, kSeekFromStart)) return false;
  media_size_ = media_->get_size();
  const auto form = ReadChunkHeader();
  std::array<std::byte, 4> form_type;
  if (!form || form->id != "FRM8" || media_->read(form_type.data(), 4) != 4 ||
      base::ByteReader(form_type).Text(4) != "DSD ") {
    return false;
  }
  // A file cut short ends where its bytes do.
  int64_t form_end = form->end();
  if (media_size_ > 0) form_end = std::min(form_end, media_size_);

  while (media_->get_position() + static_cast<int64_t>(kChunkHeaderSize) <= form_end) {
    const auto chunk = ReadChunkHeader();
    if (!chunk) return false;
    bool ok = true;
    if (chunk->id == "PROP") {
      ok = ReadProperties(*chunk);
    } else if (chunk->id == "DSD " || chunk->id == "DST ") {
      ok = ReadSoundData(*chunk);
    } else if (chunk->id == "DSTI") {
      // Just the place is noted here; IndexedFramePosition reads single entries when they are
      // needed. The size is cut to what lies inside the form, so that the entry count does not run
      // past a shortened file.
      index_position_ = chunk->start;
      index_size_ = std::min<uint64_t>(
          chunk->size, static_cast<uint64_t>(std::max<int64_t>(form_end - chunk->start, 0)));
    } else if (chunk->id == "DIIN" && !(mode & kSkipMarkers)) {
      ok = ReadEditMaster(*chunk, mode);
    }
    if (!ok) return false;
    // The last chunk of a file cut short ends the form.
    if (!SkipChunk(*chunk, form_end)) break;
  }
  // A usable file needs sound, at least one track, a channel count and a rate.
  if (!sound_found_ || tracks_.empty() || channels_ <= 0 || sample_rate_ <= 0) return false;
  selected_ = 0;
  // Until select_track is called, reading covers the whole sound, whatever tracks the markers
  // made.
  track_position_ = sound_position_;
  track_size_ = sound_size_;
  return media_->seek(sound_position_, kSeekFromStart);
}

bool sacd_dsdiff_t::ReadProperties(const ChunkHeader& prop) {
  std::array<std::byte, 4> type;
  if (prop.size < 4 || media_->read(type.data(), 4) != 4 ||
      base::ByteReader(type).Text(4) != "SND ") {
    return false;
  }
  // Unlike the top level, a chunk that reaches past the end of its parent makes the file fail
  // here.
  const int64_t end = prop.end();
  while (media_->get_position() + static_cast<int64_t>(kChunkHeaderSize) <= end) {
    const auto chunk = ReadChunkHeader();
    if (!chunk || chunk->end() > end) return false;
    std::array<std::byte, 4> value;
    // Every value used here fits in the first 4 bytes, so no more is read of a longer chunk;
    // SkipChunk passes over the rest.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk->size, value.size()));
    if (media_->read(value.data(), wanted) != wanted) return false;
    base::ByteReader in(std::span<const std::byte>(value.data(), wanted));
    if (chunk->id == "FS  " && chunk->size == 4) {
      // Capped so that a rate above the range of int does not turn negative.
      sample_rate_ = static_cast<int>(std::min<uint32_t>(in.U32BE(), INT32_MAX));
    } else if (chunk->id == "CHNL" && chunk->size >= 2) {
      channels_ = in.U16BE();
      loudspeaker_config_ = LoudspeakersOf(channels_);
    } else if (chunk->id == "CMPR" && chunk->size >= 4) {
      dst_ = in.Text(4) == "DST ";
    } else if (chunk->id == "LSCO" && chunk->size >= 2) {
      loudspeaker_config_ = in.U16BE();
    }
    if (!SkipChunk(*chunk, end)) return false;
  }
  return true;
}

bool sacd_dsdiff_t::ReadSoundData(const ChunkHeader& chunk) {
  // At least 8 samples per frame means at least one byte per channel in a plain frame. The channel
  // count is also a divisor in select_track and read_frame, so it must not be 0.
  if (channels_ <= 0 || channels_ > kMaxChannels || sample_rate_ < 8 * kSacdFramesPerSecond)
    return false;
  int64_t position = chunk.start;
  int64_t size = static_cast<int64_t>(chunk.size);
  if (chunk.id == "DST ") {
    dst_ = true;
    // Coded sound opens with a frame information chunk: 12 bytes of header and 6 of contents, the
    // 18 bytes taken off below so that the sound begins at the first frame.
    const auto frte = ReadChunkHeader();
    std::array<std::byte, 6> info;
    if (!frte || frte->id != "FRTE" || frte->size != 6 || media_->read(info.data(), 6) != 6 ||
        size < 18) {
      return false;
    }
    base::ByteReader in(info);
    frame_count_ = in.U32BE();
    frame_rate_ = in.U16BE();
    if (frame_rate_ == 0) return false;
    position += 18;
    size -= 18;
  } else {
    dst_ = false;
    frame_rate_ = kSacdFramesPerSecond;
  }
  // The size of a frame once decoded. With 2 channels at 2,822,400 Hz and 75 frames a second: 2 x
  // 352,800 / 75 = 9,408 bytes. A high frame rate in the file can bring this to 0, hence the
  // check.
  frame_size_ = int64_t{channels_} * (sample_rate_ / 8) / frame_rate_;
  if (frame_size_ <= 0) return false;
  // With a known media size, a file cut short keeps the sound that is there.
  if (media_size_ > 0) size = std::clamp<int64_t>(media_size_ - position, 0, size);
  if (!dst_) frame_count_ = static_cast<uint64_t>(size / frame_size_);
  // A count that the sound cannot hold (or none) is not believed: the frames there are counted.
  if (dst_ && (frame_count_ == 0 || frame_count_ > static_cast<uint64_t>(size) / kSmallestDstFrame))
    frame_count_ = CountDstFrames(position, size);
  sound_found_ = true;
  sound_position_ = position;
  sound_size_ = size;
  // One track over the whole sound, which stays if there are no start markers. The first start
  // marker read after this overwrites it.
  tracks_.push_back({0, SoundSeconds()});
  return true;
}

// Hops from header to header without reading the frames. DSTC chunks are passed over uncounted,
// and a last frame that is cut off is not counted either. The media position is left wherever the
// walk stopped.
uint64_t sacd_dsdiff_t::CountDstFrames(int64_t position, int64_t size) {
  uint64_t frames = 0;
  const int64_t end = position + size;
  while (position + static_cast<int64_t>(kChunkHeaderSize) <= end &&
         media_->seek(position, kSeekFromStart)) {
    const auto chunk = ReadChunkHeader();
    if (!chunk || (chunk->id != "DSTF" && chunk->id != "DSTC") || chunk->end() > end) break;
    if (chunk->id == "DSTF") ++frames;
    position = chunk->end() + static_cast<int64_t>(chunk->size % 2);
  }
  return frames;
}

double sacd_dsdiff_t::SoundSeconds() const {
  // Plain sound shorter than one frame is a track of what there is.
  if (!dst_ && frame_count_ == 0 && frame_size_ > 0) {
    return static_cast<double>(sound_size_) / static_cast<double>(frame_size_) /
           kSacdFramesPerSecond;
  }
  return static_cast<double>(frame_count_) / kSacdFramesPerSecond;
}

bool sacd_dsdiff_t::ReadEditMaster(const ChunkHeader& diin, int mode) {
  const int64_t end = diin.end();
  while (media_->get_position() + static_cast<int64_t>(kChunkHeaderSize) <= end) {
    const auto chunk = ReadChunkHeader();
    if (!chunk || chunk->end() > end) return false;
    if (chunk->id == "MARK" && chunk->size >= kMarkerSize) {
      std::array<std::byte, kMarkerSize> marker;
      if (media_->read(marker.data(), marker.size()) != marker.size()) return false;
      AddMarker(marker, mode);
    }
    if (!SkipChunk(*chunk, end)) return false;
  }
  return true;
}

// Turns a marker into a time in seconds and starts or ends a track with it. At 2,822,400 Hz, 1
// minute, 2 seconds and 1,411,200 samples give 62.5 s. The samples become a double before the
// signed offset is added, so a negative offset cannot wrap around.
void sacd_dsdiff_t::AddMarker(std::span<const std::byte> bytes, int mode) {
  base::ByteReader in(bytes);
  const uint16_t hours = in.U16BE();
  const uint8_t minutes = in.U8();
  const uint8_t seconds = in.U8();
  const uint32_t samples = in.U32BE();
  const auto offset = static_cast<int32_t>(in.U32BE());
  const uint16_t type = in.U16BE();
  const double time =
      hours * 3600.0 + minutes * 60.0 + seconds +
      (sample_rate_ > 0 ? (static_cast<double>(samples) + offset) / sample_rate_ : 0.0);
  const double end = SoundSeconds();
  if (type == kTrackStart) {
    // The first start marker reuses the track that ReadSoundData made; later ones append their
    // own.
    if (track_start_seen_) tracks_.push_back({});
    track_start_seen_ = true;
    if (tracks_.empty()) return;
    // Runs to the end of the sound until a stop marker or the next start shortens it.
    tracks_.back() = {time, end};
    if (tracks_.size() >= 2) {
      TrackTimes& before = tracks_[tracks_.size() - 2];
      // If the track before still ran to 600 s and this one starts at 240 s, it now stops at 240
      // s. An earlier stop, say at 238 s, is kept.
      if (tracks_.back().start < before.stop) before.stop = tracks_.back().start;
    }
  } else if (type == kTrackStop && !(mode & kIgnoreTrackStops)) {
    if (!tracks_.empty()) tracks_.back().stop = time;
  }
}

// The media is not owned, so it is neither closed nor freed. Clearing track_start_seen_ matters
// for the next open: otherwise its first start marker would append a track instead of replacing
// the default one.
bool sacd_dsdiff_t::close() {
  tracks_.clear();
  index_position_ = 0;
  index_size_ = 0;
  selected_ = 0;
  track_position_ = track_size_ = 0;
  sound_found_ = false;
  track_start_seen_ = false;
  return true;
}

// The file counts as one area, picked by its channel count; the other area has no tracks.
int sacd_dsdiff_t::get_track_count(int area) {
  const int count = static_cast<int>(tracks_.size());
  if (area == kTwoChannelArea) return channels_ == 2 ? count : 0;
  if (area == kMultichannelArea) return channels_ > 2 ? count : 0;
  return 0;
}

int64_t sacd_dsdiff_t::get_offset() {
  return media_ ? media_->get_position() - track_position_ : 0;
}

double sacd_dsdiff_t::get_track_duration(int index) {
  if (index < 0 || index >= static_cast<int>(tracks_.size())) return 0;
  // A stop marker before the start leaves a track of nothing, not of a negative length.
  return std::max(tracks_[index].stop - tracks_[index].start, 0.0);
}

// Safe to call between reads, as the media position is restored. Entries are 12 bytes and begin
// with the 8-byte position of a frame's contents, so 12 is taken off to reach its header: an entry
// of 2,000 gives 1,988. A frame number past the index gets the last entry, and a position beyond
// the sound gives nothing.
std::optional<int64_t> sacd_dsdiff_t::IndexedFramePosition(uint64_t n) {
  const uint64_t entries = IndexEntries();
  if (entries == 0) return std::nullopt;
  const int64_t restore = media_->get_position();
  std::array<std::byte, 12> entry;
  const bool read =
      media_->seek(index_position_ + static_cast<int64_t>(std::min(n, entries - 1) * 12),
                   kSeekFromStart) &&
      media_->read(entry.data(), entry.size()) == entry.size();
  media_->seek(restore, kSeekFromStart);
  if (!read) return std::nullopt;
  const uint64_t position = base::ByteReader(entry).U64BE();
  if (position < 12 || position > static_cast<uint64_t>(sound_position_ + sound_size_))
    return std::nullopt;
  return static_cast<int64_t>(position) - 12;
}

// The area and sector offset are not used. An index out of range keeps the current track and goes
// back to its start.
bool sacd_dsdiff_t::select_track(int index, int, int) {
  if (!media_ || index < 0 || index >= static_cast<int>(tracks_.size()))
    return media_ && media_->seek(track_position_, kSeekFromStart);
  if (frame_size_ <= 0) return false;
  selected_ = index;
  const int64_t sound_end = sound_position_ + sound_size_;
  if (frame_count_ == 0) {
    // Less than one frame of plain sound: all of it, in whole channel groups.
    if (dst_ || sound_size_ < channels_) return false;
    track_position_ = sound_position_;
    track_size_ = sound_size_ - sound_size_ % channels_;
    return media_->seek(track_position_, kSeekFromStart);
  }
  const TrackTimes& track = tracks_[index];
  const double frames = static_cast<double>(frame_count_);
  // The byte at a given time, in proportion to the whole sound. At 75 frames a second, 10 s into
  // 7,500 frames is a tenth of its bytes. For coded frames, which vary in size, this is an
  // estimate.
  const auto offset_at = [&](double time) {
    return std::clamp<int64_t>(
        static_cast<int64_t>(sound_size_ * (time * kSacdFramesPerSecond / frames)), 0, sound_size_);
  };
  const int64_t start = offset_at(track.start);
  // A stop before the start gives an empty track.
  const int64_t stop = std::max(offset_at(track.stop), start);
  if (!dst_) {
    // Rounded down to a whole frame counted from the start of the sound, so that reading begins on
    // the first channel's byte. With frames of 9,408 bytes, an offset of 20,000 becomes 18,816.
    track_position_ = sound_position_ + start - start % frame_size_;
    track_size_ = (stop - start) - (stop - start) % frame_size_;
  } else {
    const uint64_t entries = IndexEntries();
    const auto start_frame = static_cast<uint64_t>(track.start * kSacdFramesPerSecond);
    const auto stop_frame = static_cast<uint64_t>(track.stop * kSacdFramesPerSecond);
    std::optional<int64_t> indexed;
    if (entries > 0 && start_frame < entries - 1) indexed = IndexedFramePosition(start_frame);
    // Without an index the track may begin in the middle of a frame; read_frame then searches
    // forward for the next header.
    track_position_ = indexed ? *indexed : sound_position_ + start;
    std::optional<int64_t> indexed_stop;
    if (entries > 0 && stop_frame < entries - 1) indexed_stop = IndexedFramePosition(stop_frame);
    if (indexed_stop) {
      track_size_ = *indexed_stop - track_position_;
    } else if (indexed && track.stop >= static_cast<double>(frame_count_) / kSacdFramesPerSecond) {
      // The start is a frame's own place, not one in proportion: a track that runs to the end of
      // the sound takes all of it.
      track_size_ = sound_end - track_position_;
    } else {
      track_size_ = stop - start;
    }
  }
  // An indexed stop before the start would give a negative size. The upper bound is not negative,
  // since neither the index nor the proportion yields a start past the end of the sound.
  track_size_ = std::clamp<int64_t>(track_size_, 0, sound_end - track_position_);
  return media_->seek(track_position_, kSeekFromStart);
}

// On entry `size` is the buffer's capacity, on return the bytes of the frame. Reading goes on from
// the media's position, so successive calls give successive frames.
bool sacd_dsdiff_t::read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) {
  const size_t capacity = size;
  type = SacdFrameType::kUnusable;
  if (!media_) return false;
  const int64_t end = track_position_ + track_size_;
  if (!dst_) {
    const int64_t left = std::max<int64_t>(end - media_->get_position(), 0);
    const size_t wanted =
        static_cast<size_t>(std::min<int64_t>({left, frame_size_, static_cast<int64_t>(capacity)}));
    const size_t got = wanted ? media_->read(buffer, wanted) : 0;
    // A short read is cut to whole channel groups: 9,407 bytes of 2 channels become 9,406.
    size = got - got % channels_;
    if (size == 0) return false;
    type = SacdFrameType::kDsd;
    return true;
  }
  // Unknown bytes between frames are stepped over one at a time.
  while (media_->get_position() + static_cast<int64_t>(kChunkHeaderSize) <= end) {
    const int64_t header_position = media_->get_position();
    const auto chunk = ReadChunkHeader();
    if (!chunk) {
      // Unknown bytes that read as a size beyond any file: step over them like any others.
      if (!media_->seek(header_position + 1, kSeekFromStart) ||
          media_->get_position() != header_position + 1)
        break;
      continue;
    }
    // A frame that begins in the track is the track's, even where the track's end by time falls
    // inside it.
    const bool fits = chunk->size <= capacity && chunk->end() <= sound_position_ + sound_size_ + 1;
    if (chunk->id == "DSTF" && fits) {
      if (media_->read(buffer, static_cast<size_t>(chunk->size)) != chunk->size) break;
      // Past the pad byte, so that the next call starts on a header.
      if (chunk->size % 2) media_->skip(1);
      size = static_cast<size_t>(chunk->size);
      type = SacdFrameType::kDst;
      return true;
    }
    if (chunk->id == "DSTC" && fits) {
      media_->seek(chunk->end() + static_cast<int64_t>(chunk->size % 2), kSeekFromStart);
      continue;
    }
    // Not a frame, or one too large for the buffer or the sound. The search resumes one byte after
    // this header's start, as a real header may begin inside the 12 bytes just read.
    media_->seek(header_position + 1, kSeekFromStart);
  }
  size = 0;
  return false;
}

// The time counts from the start of the track. The negated comparisons also turn away NaN. A time
// past the end goes to the end of the track.
bool sacd_dsdiff_t::seek(double seconds) {
  const double duration = get_duration();
  if (!media_ || !(duration > 0) || !(seconds >= 0)) return false;
  int64_t target = std::min<int64_t>(
      static_cast<int64_t>(static_cast<double>(track_size_) * std::min(seconds / duration, 1.0)),
      track_size_);
  if (dst_ && IndexEntries() > 0) {
    const double start = tracks_[selected_].start;
    // The index counts frames from the start of the sound, so the track's start is added: 5 s into
    // a track that starts at 60 s is frame 4,875 at 75 frames a second.
    const auto frame =
        std::min<uint64_t>(static_cast<uint64_t>((seconds + start) * kSacdFramesPerSecond),
                           frame_count_ ? frame_count_ - 1 : 0);
    if (frame < IndexEntries() - 1) {
      // If the entry is unusable, the estimate in proportion stands, and read_frame finds the next
      // frame from there.
      if (const auto position = IndexedFramePosition(frame)) target = *position - track_position_;
    }
  } else if (!dst_) {
    // Plain frames have no headers to search for, so the target itself must fall on a frame
    // boundary.
    target -= target % frame_size_;
  }
  return media_->seek(track_position_ + std::max<int64_t>(target, 0), kSeekFromStart);
}

}  // namespace tarvo
