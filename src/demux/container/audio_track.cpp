#include "demux/container/audio_track.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace tarvo {
namespace {

constexpr ULONG kSampleSize = 256'000;

// Identification, comments and codebooks.
using VorbisHeaders = std::array<std::span<const std::byte>, 3>;

std::optional<VorbisHeaders> SplitXiphLacedHeaders(std::span<const std::byte> data) {
  ByteReader in(data);
  if (in.U8() != 2) return std::nullopt;  // The count less one; the last has no size.
  std::array<uint64_t, 2> sizes = {};
  for (uint64_t& size : sizes) {
    for (uint8_t part = 255; part == 255; size += part) part = in.U8();
  }
  const VorbisHeaders headers = {in.Bytes(sizes[0]), in.Bytes(sizes[1]), in.Rest()};
  return in.ok() ? std::optional(headers) : std::nullopt;
}

// A header that is cut off stays empty.
VorbisHeaders SplitLengthPrefixedHeaders(std::span<const std::byte> data) {
  ByteReader in(data);
  VorbisHeaders headers;
  for (auto& header : headers) header = in.Bytes(in.U16LE());
  return headers;
}

MediaType MakeType(const GUID& subtype) {
  MediaType type(MEDIATYPE_Audio, subtype);
  type.SetSampleSize(kSampleSize);
  return type;
}

// The private data follows the wave format, whose size field counts it or not.
MediaType MakeWaveType(const AudioTrack& track, const GUID& subtype, bool count_private_data) {
  const WAVEFORMATEX format = {
      .wFormatTag = static_cast<WORD>(track.format_tag),
      .nChannels = static_cast<WORD>(track.channels),
      .nSamplesPerSec = static_cast<DWORD>(track.sample_rate),
      .nAvgBytesPerSec = static_cast<DWORD>(track.average_bytes_per_second),
      .nBlockAlign = static_cast<WORD>(track.block_align),
      .wBitsPerSample = static_cast<WORD>(track.bits_per_sample),
      .cbSize = static_cast<WORD>(
          count_private_data ? std::min<size_t>(track.codec_private.size(), 0xFFFF) : 0)};
  MediaType type = MakeType(subtype);
  type.SetFormat(FORMAT_WaveFormatEx, format, track.codec_private);
  return type;
}

MediaType MakeVorbis2Type(const AudioTrack& track, const VorbisHeaders& headers) {
  VorbisFormat2 format = {.channels = static_cast<uint16_t>(track.channels),
                          .sample_rate = static_cast<uint32_t>(track.sample_rate),
                          .bits_per_sample = static_cast<uint16_t>(track.bits_per_sample)};
  ByteWriter joined;
  for (size_t i = 0; i < headers.size(); ++i) {
    format.header_sizes[i] = static_cast<uint32_t>(headers[i].size());
    joined.Bytes(headers[i]);
  }
  MediaType type = MakeType(kSubtypeVorbis2);
  type.SetFormat(kFormatVorbis2, format, joined.bytes());
  return type;
}

MediaType MakeVorbisType(int32_t channels, int32_t sample_rate, int32_t average_bitrate) {
  MediaType type = MakeType(kSubtypeVorbis);
  type.SetFormat(kFormatVorbis, VorbisFormat{.channels = static_cast<uint16_t>(channels),
                                             .sample_rate = static_cast<uint32_t>(sample_rate),
                                             .average_bitrate = average_bitrate});
  return type;
}

std::vector<MediaType> BuildVorbisLacedTypes(const AudioTrack& track) {
  std::vector<MediaType> types;
  if (const auto headers = SplitXiphLacedHeaders(track.codec_private)) {
    types.push_back(MakeVorbis2Type(track, *headers));
  }
  types.push_back(MakeVorbisType(track.channels, track.sample_rate, -1));
  return types;
}

std::vector<MediaType> BuildVorbisOggTypes(const AudioTrack& track) {
  if (track.codec_private.size() < 2) return {MakeVorbisType(0, 0, 0)};
  return {MakeVorbis2Type(track, SplitLengthPrefixedHeaders(track.codec_private)),
          MakeVorbisType(track.channels, track.sample_rate,
                         static_cast<int32_t>(int64_t{track.average_bytes_per_second} * 8))};
}

std::vector<MediaType> BuildFlacTypes(const AudioTrack& track) {
  return {MakeWaveType(track, kSubtypeFlac, true), MakeWaveType(track, kSubtypeFlacFramed, true)};
}

MediaType BuildGenericAudioType(const AudioTrack& track) {
  const GUID subtype =
      track.subtype != GUID_NULL ? track.subtype : SubtypeFromTag(track.format_tag);
  MediaType type = MakeWaveType(track, subtype, track.codec_id != "Real");
  type.bTemporalCompression = TRUE;
  return type;
}

}  // namespace

void AudioTrack::BuildMediaTypes() {
  if (codec_id == "A_VORBIS") {
    media_types = BuildVorbisLacedTypes(*this);
  } else if (codec_id == "A_VORBIS/OGG") {
    media_types = BuildVorbisOggTypes(*this);
  } else if (codec_id == "A_FLAC") {
    media_types = BuildFlacTypes(*this);
  } else {
    media_types = {BuildGenericAudioType(*this)};
  }
}

}  // namespace tarvo
