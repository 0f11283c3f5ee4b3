#include "demux/mpeg_audio/mpeg123_container.h"

#include <mmreg.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/byte_writer.h"
#include "demux/container/audio_track.h"
#include "demux/mpeg_audio/frame_index.h"
#include "demux/mpeg_audio/frame_search.h"
#include "demux/mpeg_audio/junk_skippers.h"
#include "sources/stream_io.h"

namespace tarvo {
namespace {

// So many frames in a row make the data MPEG audio; or fewer that run to its end, as long as the
// first of them is where the data begins or there are two.
constexpr size_t kFramesToRecognize = 6;
constexpr size_t kFewestFramesOfAnyData = 2;
// A download is indexed this many frames at a time, and stays this many behind its front.
constexpr int kFramesPerIndexStep = 5;
constexpr int64_t kFramesBehindDownload = 500;

// What follows the WAVEFORMATEX in an MPEG1WAVEFORMAT.
std::vector<std::byte> MakeMpeg1FormatTail(const FrameHeader& header) {
  ByteWriter out;
  out.U16LE(static_cast<uint16_t>(1 << (header.layer - 1)));
  out.U32LE(header.bitrate);
  out.U16LE(static_cast<uint16_t>(1 << header.channel_mode));
  out.U16LE(static_cast<uint16_t>(1 << header.mode_extension));
  out.U16LE(static_cast<uint16_t>(header.emphasis + 1));
  out.U16LE((header.private_bit ? ACM_MPEG_PRIVATEBIT : 0) |
            (header.copyright ? ACM_MPEG_COPYRIGHT : 0) |
            (header.original ? ACM_MPEG_ORIGINALHOME : 0) |
            (header.has_crc ? 0 : ACM_MPEG_PROTECTIONBIT) |
            (header.version == MpegVersion::kMpeg1 ? ACM_MPEG_ID_MPEG1 : 0));
  out.U64LE(0);  // No presentation time stamp.
  return out.Take();
}

// A local file is indexed completely when it is opened; a download grows its index in UpdateIndex
// and has an estimated duration until then.
class MPEG123Container final : public MediaContainer {
 public:
  MPEG123Container(ReadAheadDurationSource duration_source, ComPtr<ISourceStream> stream)
      : MediaContainer(std::move(duration_source), stream),
        buffering_(stream.As<ISourceStreamBuffering>()) {}

  bool Open() override;
  bool GetTracks(TrackList& tracks) override;
  bool BuildIndex() override { return true; }
  bool UpdateIndex() override;
  bool Seek(int64_t time) override;
  int64_t GetDataOffset() const override { return index_.empty() ? 0 : index_.front().offset; }
  int64_t GetDataLength() const override;

 private:
  bool ReadFrame(PacketList& packets) override;

  bool CollectFirstFrames(int64_t start);
  void IndexAllFrames();
  void IndexReadFrame(int64_t offset, const FrameHeader& header);
  void OnEndOfData(int64_t position);
  bool IndexDownloadedFrames(int64_t available);
  bool IndexNextFrame(const FrameSearchResult& found, int64_t limit);
  void DropVBRHeaderFrame();
  // The time of the sound of frame `frame`, where the decoder drops the encoder's delay.
  int64_t SoundTime(size_t frame) const { return index_[frame].start - gapless_start_; }
  void SetUpMPEGAudioTrack();
  void UpdateDuration();
  FrameSearchResult SearchFrom(int64_t position);
  std::optional<FrameHeader> ReadHeaderAt(int64_t offset);
  int64_t EstimateOffset(int64_t time) const;

  const ComPtr<ISourceStreamBuffering> buffering_;  // Null unless the stream is a download.
  int64_t stream_length_ = 0;
  FrameHeader format_{};  // The header that the track is described from.
  std::shared_ptr<AudioTrack> track_;
  FrameIndex index_;
  bool index_complete_ = false;
  int64_t scan_position_ = 0;  // Where the index goes on.
  int64_t next_packet_time_ = 0;
  // The encoder's summary in front of the first frame, which is no sound but tells the decoder
  // what to cut off at both ends; it goes out in front of the first frame.
  std::optional<FrameIndex::Entry> vbr_frame_;
  int64_t gapless_start_ = 0;  // 100 ns of the first frame that the decoder drops.
  int64_t gapless_end_ = 0;    // And of the last one, where it goes out short by so much.
};

bool MPEG123Container::Open() {
  if (FAILED(stream().Seek(0))) return false;
  const std::optional<int64_t> start = SkipLeadingJunk(stream());
  if (!start || (strict_detection() && !ReadHeaderAt(*start))) return false;

  // Asked only now: a download knows its length once data has come.
  stream_length_ = StreamLength(stream()).value_or(0);
  if (!CollectFirstFrames(*start)) return false;
  DropVBRHeaderFrame();
  if (buffering_) {
    set_duration_known(false);
  } else {
    IndexAllFrames();
  }
  UpdateDuration();
  SetUpMPEGAudioTrack();
  return SUCCEEDED(stream().Seek(GetDataOffset()));
}

bool MPEG123Container::GetTracks(TrackList& tracks) {
  if (track_) tracks.push_back(track_);
  return track_ != nullptr;
}

bool MPEG123Container::UpdateIndex() {
  int64_t available = 0;
  if (!buffering_ || index_complete_ || index_.empty() ||
      FAILED(buffering_->GetBufferedLength(0, &available))) {
    return false;
  }
  stream_length_ = StreamLength(stream()).value_or(stream_length_);
  const std::optional<int64_t> playing_position = StreamPosition(stream());
  const bool enough_is_new =
      available >= scan_position_ + kFramesBehindDownload * index_.back().length;
  if (!playing_position || (!enough_is_new && available != stream_length_)) return false;

  // Looking ahead and coming back must not make the download start over.
  buffering_->SetRangeRequests(false);
  const bool more = IndexDownloadedFrames(available);
  stream().Seek(*playing_position);
  buffering_->SetRangeRequests(true);

  UpdateDuration();
  if (index_complete_) set_duration_known(true);
  return more;
}

// The frames that lead up to `time` go out too, with their own times, which lie before it: the
// decoder needs them to build up its state, and drops their sound.
bool MPEG123Container::Seek(int64_t time) {
  ResetQueue();
  if (index_.empty()) return false;
  const int64_t stream_time = std::max<int64_t>(time, 0) + gapless_start_;
  int64_t offset = 0;
  if (const std::optional<size_t> frame = index_.FindFrameBefore(stream_time)) {
    const size_t first = index_.FirstFrameToDecode(*frame, BitReservoirSize(format_));
    offset = first == 0 && vbr_frame_ ? vbr_frame_->offset : index_[first].offset;
    next_packet_time_ = SoundTime(first);
  } else {
    offset = EstimateOffset(stream_time);
    next_packet_time_ = time;
  }
  if (FAILED(stream().Seek(offset))) return false;
  ReadAhead(time);
  return true;
}

int64_t MPEG123Container::GetDataLength() const {
  if (index_.empty()) return 0;
  return std::max<int64_t>(std::min(index_.back().end(), stream_length_) - GetDataOffset(), 0);
}

bool MPEG123Container::ReadFrame(PacketList& packets) {
  std::optional<int64_t> position = StreamPosition(stream());
  // The decoder reads the encoder's summary as what it is, and gives no sound for it.
  std::vector<std::byte> summary;
  if (position && vbr_frame_ && *position == vbr_frame_->offset) {
    summary.resize(static_cast<size_t>(vbr_frame_->length));
    if (!ReadExactly(stream(), summary)) return false;
    position = vbr_frame_->end();
  }
  if (!position) return false;
  FrameHeaderBytes bytes;
  const size_t got = ReadUpTo(stream(), bytes);
  if (got < bytes.size()) {
    if (got == 0) OnEndOfData(*position);
    return false;
  }
  if (IsApeTagStart(bytes)) {  // And so ever after.
    OnEndOfData(*position);
    return SUCCEEDED(stream().Seek(*position));
  }

  // Junk travels in front of the next frame; the decoder passes over it.
  FrameSearchResult found{.offset = *position, .header = ParseFrameHeader(bytes)};
  if (!found.header) {
    const FrameIndex::Entry* next = index_.FindIndexedFrameAtOrAfter(*position + 1);
    found = SearchFrom(next ? next->offset : *position + 1);
    if (!found.header && found.at_end) OnEndOfData(*position);  // A tag at the end, say.
    if (!found.header || found.offset - *position > 2 * kMaxJunkSize ||
        FAILED(stream().Seek(*position + std::ssize(bytes)))) {
      return false;
    }
  }

  std::vector<std::byte> data(summary.size() + static_cast<size_t>(found.offset - *position) +
                              GetFrameLength(*found.header));
  std::ranges::copy(summary, data.begin());
  const std::span<std::byte> from_position = std::span(data).subspan(summary.size());
  std::ranges::copy(bytes, from_position.begin());
  if (!ReadExactly(stream(), from_position.subspan(bytes.size()))) return false;
  IndexReadFrame(found.offset, *found.header);

  const int64_t start = next_packet_time_;
  next_packet_time_ += found.header->duration();
  // A decoder that has not seen the summary learns from the last frame where the sound ends.
  const bool last = index_complete_ && found.offset == index_.back().offset;
  const int64_t stop =
      next_packet_time_ - (last && gapless_end_ < found.header->duration() ? gapless_end_ : 0);
  packets.push_back(std::make_shared<MediaPacket>(
      MediaPacket{.sync_point = true, .start = start, .stop = stop, .data = std::move(data)}));
  return true;
}

bool MPEG123Container::CollectFirstFrames(int64_t start) {
  for (scan_position_ = start; index_.size() < kFramesToRecognize;) {
    const FrameSearchResult found = SearchFrom(scan_position_);
    if (!found.header) {
      // Whole frames, that is: only the last one can run past the end.
      if (index_.empty() || !found.at_end) return false;
      const size_t whole = index_.size() - (index_.back().end() > stream_length_ ? 1 : 0);
      const bool from_start = index_.front().offset == start;
      return whole >= (from_start && strict_detection() ? 1 : kFewestFramesOfAnyData);
    }
    if (found.offset != scan_position_ || found.header->version != format_.version) {
      // What looked like frames so far was junk. An endless stream of that must be given up on.
      if (found.offset - start > kMaxJunkSize) return false;
      index_ = {};
    }
    format_ = *found.header;
    IndexNextFrame(found, stream_length_);
  }
  return true;
}

void MPEG123Container::IndexAllFrames() {
  while (IndexNextFrame(SearchFrom(scan_position_), stream_length_)) {
  }
}

// A download that arrives no faster than it plays never leaves time for UpdateIndex, so what is
// read is indexed too, and the duration follows it.
void MPEG123Container::IndexReadFrame(int64_t offset, const FrameHeader& header) {
  if (!buffering_ || index_complete_ || offset != scan_position_) return;
  index_.Append(offset, header);
  scan_position_ = index_.back().end();
  UpdateDuration();
}

// Returns whether there may be more frames before `available`.
bool MPEG123Container::IndexDownloadedFrames(int64_t available) {
  const auto read = [this](std::span<std::byte> out) -> size_t {
    uint32_t count = 0;
    const HRESULT result = buffering_->Read(out.data(), static_cast<int32_t>(out.size()), &count);
    return SUCCEEDED(result) ? std::min<size_t>(count, out.size()) : 0;
  };
  for (int i = 0; i < kFramesPerIndexStep; ++i) {
    if (FAILED(stream().Seek(std::min(scan_position_, available))) ||
        !IndexNextFrame(FindNextFrameHeader(scan_position_, available, read), available)) {
      return false;
    }
  }
  return true;
}

// Takes in the result of a search up to `limit`. Returns whether that had found a frame.
bool MPEG123Container::IndexNextFrame(const FrameSearchResult& found, int64_t limit) {
  if (!found.header) {
    scan_position_ = found.offset;
    index_complete_ = found.at_end && limit == stream_length_;
    return false;
  }
  index_.Append(found.offset, *found.header);
  scan_position_ = index_.back().end();
  return true;
}

// Where a download has been read to its end, every frame has been indexed.
void MPEG123Container::OnEndOfData(int64_t position) {
  bool finished = false;
  if (!buffering_ || index_complete_ || position != scan_position_ ||
      FAILED(stream().IsEndOfStream(&finished)) || !finished) {
    return;
  }
  index_complete_ = true;
  UpdateDuration();
  set_duration_known(true);
}

void MPEG123Container::DropVBRHeaderFrame() {
  const FrameIndex::Entry first = index_.front();
  const std::optional<FrameHeader> header = ReadHeaderAt(first.offset);
  std::vector<std::byte> frame(static_cast<size_t>(first.length));
  if (index_.size() < 2 || !header || frame.size() < kVbrProbeSize ||
      FAILED(stream().Seek(first.offset)) || !ReadExactly(stream(), frame) ||
      !HasVBRHeader(*header, std::span(frame).first<kVbrProbeSize>())) {
    return;
  }
  index_.DropFirst();
  vbr_frame_ = first;
  const GaplessTrim trim = GetGaplessTrim(*header, frame);
  gapless_start_ = MulDiv64(trim.start_samples, kUnitsPerSecond, header->sample_rate);
  gapless_end_ = MulDiv64(trim.end_samples, kUnitsPerSecond, header->sample_rate);
  format_ = ReadHeaderAt(index_.front().offset).value_or(format_);
}

void MPEG123Container::SetUpMPEGAudioTrack() {
  const bool has_duration = duration() > 0 && duration() != kUnknownDuration;
  set_bitrate(has_duration
                  ? MulDiv64(stream_length_ - GetDataOffset(), 8 * kUnitsPerSecond, duration())
                  : MulDiv64(index_.front().length, 8 * kUnitsPerSecond, index_.front().duration));

  track_ = std::make_shared<AudioTrack>(1);
  track_->codec_id = "A_MPEG/L" + std::to_string(format_.layer);
  track_->channels = format_.channels();
  track_->sample_rate = format_.sample_rate;
  track_->bits_per_sample = 16;
  track_->block_align = GetFrameLength(format_);
  // A VBR stream's frames each have their own bit rate; what counts is that of all of them.
  track_->average_bytes_per_second = index_.IsConstantBitrate()
                                         ? format_.bitrate / 8
                                         : static_cast<int32_t>(index_.BytesPerSecond());
  track_->format_tag = format_.layer == 3 ? WAVE_FORMAT_MPEGLAYER3 : WAVE_FORMAT_MPEG;
  if (format_.layer != 3) track_->codec_private = MakeMpeg1FormatTail(format_);
  track_->BuildMediaTypes();
}

void MPEG123Container::UpdateDuration() {
  if (index_complete_) {
    set_duration(index_.ExactDuration(format_));
  } else if (stream_length_ == kUnknownStreamLength) {
    set_duration(kUnknownDuration);
  } else {
    const int64_t bytes_left = std::max<int64_t>(stream_length_ - index_.back().end(), 0);
    const int64_t time_left = MulDiv64(bytes_left, kUnitsPerSecond, index_.BytesPerSecond());
    set_duration(index_.EndTime() + std::min(time_left, kUnknownDuration - index_.EndTime()));
  }
}

FrameSearchResult MPEG123Container::SearchFrom(int64_t position) {
  if (!SeekWaiting(stream(), std::min(position, stream_length_))) return {.offset = position};
  return FindNextFrameHeader(position, stream_length_,
                             [this](std::span<std::byte> out) { return ReadUpTo(stream(), out); });
}

std::optional<FrameHeader> MPEG123Container::ReadHeaderAt(int64_t offset) {
  FrameHeaderBytes bytes;
  if (FAILED(stream().Seek(offset)) || !ReadExactly(stream(), bytes)) return std::nullopt;
  return ParseFrameHeader(bytes);
}

// For a time after the start of the last indexed frame.
int64_t MPEG123Container::EstimateOffset(int64_t time) const {
  const FrameIndex::Entry& base = index_.back();
  const int64_t bytes_left = std::max<int64_t>(stream_length_ - base.offset, 0);
  const int64_t distance =
      duration() == kUnknownDuration
          ? MulDiv64(time - base.start, index_.BytesPerSecond(), kUnitsPerSecond)
          : MulDiv64(time - base.start, bytes_left, duration() - base.start);
  return base.offset + std::min(distance, bytes_left);
}

}  // namespace

std::unique_ptr<MediaContainer> CreateMPEG123Container(ReadAheadDurationSource duration_source,
                                                       ComPtr<ISourceStream> stream) {
  return std::make_unique<MPEG123Container>(std::move(duration_source), std::move(stream));
}

}  // namespace tarvo
