/*
 * Presents an SACD or DSD source to the demultiplexer as a single PCM track. Open finds out the
 * kind of medium and the track, wraps the stream as a medium and starts a track decoder on it,
 * from which the duration and bit rate are taken. After that, ReadFrame and Seek pass straight to
 * the decoder. Without a decoder, reading, seeking and listing tracks all return false.
 */
#include "sacd/super_cd_container.h"

#include <mmreg.h>

#include <array>
#include <string_view>

#include "base/byte_reader.h"
#include "core/media_time.h"
#include "demux/container/audio_track.h"
#include "sacd/sacd_track_decoder.h"
#include "sources/stream_io.h"

namespace tarvo {
namespace {

class SuperCDContainer final : public MediaContainer {
 public:
  SuperCDContainer(ReadAheadDurationSource duration_source, ComPtr<ISourceStream> stream)
      : MediaContainer(std::move(duration_source), std::move(stream)) {}

  bool Open() override;
  bool GetTracks(TrackList& tracks) override;
  bool Seek(int64_t time) override;

 private:
  bool ReadFrame(PacketList& packets) override { return decoder_ && decoder_->ReadFrame(packets); }

  // The decoder reads the media: it goes first.
  std::unique_ptr<SACDMediaWrapper> media_;
  std::unique_ptr<SACDTrackDecoder> decoder_;
};

bool SuperCDContainer::Open() {
  if (FAILED(stream().Seek(0))) return false;
  SacdMediaKind kind = SacdMediaKind::kNone;
  int track_index = 0;
  // A stream with this interface names its own kind and track. Any other stream is recognized by
  // its first four bytes and plays track 0.
  if (const auto disc = base::Query<ISuperCDStream>(&stream())) {
    kind = disc->GetMediaKind();
    track_index = disc->GetTrackIndex();
  } else {
    std::array<std::byte, 12> head;
    if (!ReadExactly(stream(), head)) return false;
    const std::string_view id = base::ByteReader(head).Text(4);
    if (id == "DSD ") {
      kind = SacdMediaKind::kDsf;
    } else if (id == "FRM8") {
      kind = SacdMediaKind::kDsdiff;
    } else {
      return false;
    }
    // The header bytes were consumed by the test, and the reader has to see them again.
    if (FAILED(stream().Seek(0))) return false;
  }
  if (kind == SacdMediaKind::kNone) return false;
  media_ = std::make_unique<SACDMediaWrapper>(ComPtr<ISourceStream>(&stream()), kind);
  decoder_ = std::make_unique<SACDTrackDecoder>(*media_);
  if (!decoder_->Open(track_index)) {
    // The other methods test decoder_, so one that failed to open must not stay.
    decoder_.reset();
    return false;
  }
  const double seconds = decoder_->duration();
  set_duration(static_cast<int64_t>(seconds * kUnitsPerSecond));
  // Bits of the source's DSD data per second, not of the PCM output: 7,056,000 bytes over 10
  // seconds give 5,644,800. A duration of 0 would be a division by zero.
  if (seconds > 0) set_bitrate(static_cast<int64_t>(decoder_->size() * 8 / seconds));
  return true;
}

bool SuperCDContainer::GetTracks(TrackList& tracks) {
  if (!decoder_) return false;
  auto track = std::make_shared<AudioTrack>(1);
  track->format_tag = WAVE_FORMAT_IEEE_FLOAT;
  track->channels = decoder_->channels();
  track->sample_rate = kSacdPcmRate;
  track->bits_per_sample = 32;
  // Four bytes for each float sample: stereo has blocks of 8 bytes and 352,800 bytes a second.
  track->block_align = 4 * track->channels;
  track->average_bytes_per_second = kSacdPcmRate * track->block_align;
  track->BuildMediaTypes();
  tracks.push_back(std::move(track));
  return true;
}

bool SuperCDContainer::Seek(int64_t time) {
  ResetQueue();
  // A time before the start counts as 0.
  return decoder_ && decoder_->Seek(std::max<int64_t>(time, 0));
}

}  // namespace

std::unique_ptr<MediaContainer> CreateSuperCDContainer(ReadAheadDurationSource duration_source,
                                                       ComPtr<ISourceStream> stream) {
  return std::make_unique<SuperCDContainer>(std::move(duration_source), std::move(stream));
}

}  // namespace tarvo
