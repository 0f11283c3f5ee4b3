#include "demux/wave/wave_format.h"

#include <windows.h>

#include <mmreg.h>

#include <algorithm>

#include "base/byte_reader.h"
#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

constexpr int kPcmBlocksPerSecond = 20;
// Far above any real format; it keeps a forged header from taking memory.
constexpr int64_t kMaxBlockBytes = 8 << 20;
constexpr GUID kSubtypePcm = SubtypeFromTag(WAVE_FORMAT_PCM);
constexpr GUID kSubtypeFloat = SubtypeFromTag(WAVE_FORMAT_IEEE_FLOAT);

int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

std::optional<BlockLayout> GetPcmBlockLayout(const AudioTrack& track) {
  if (track.bits_per_sample < 8) return std::nullopt;
  const int64_t frame_bytes = int64_t{track.channels} * ((track.bits_per_sample + 7) / 8);
  const int64_t samples = std::max(track.sample_rate / kPcmBlocksPerSecond, 1);
  return BlockLayout{.block_bytes = RoundUp(samples * frame_bytes, track.block_align),
                     .samples_per_block = samples,
                     .unit_bytes = RoundUp(frame_bytes, track.block_align)};
}

BlockLayout CodedBlockLayout(const AudioTrack& track, int64_t samples) {
  return {.block_bytes = track.block_align,
          .samples_per_block = samples,
          .unit_bytes = track.block_align};
}

// Each channel has a header that holds its first samples; the others take four bits each.
BlockLayout AdpcmBlockLayout(const AudioTrack& track, int header_bytes, int header_samples) {
  const int64_t coded_bytes = track.block_align - header_bytes * track.channels;
  return CodedBlockLayout(track,
                          coded_bytes < 0 ? 0 : coded_bytes * 2 / track.channels + header_samples);
}

// The system's ADPCM codecs trust the samples per block that the extension gives, and divide by
// it; a block of another length than the block align holds would make them write past their
// buffers. Microsoft ADPCM's coefficient pairs follow, as many as it counts.
std::optional<BlockLayout> CheckedAdpcmLayout(const BlockLayout& layout, ByteReader extension,
                                              bool with_coefficients) {
  const int64_t samples = extension.U16LE();
  if (with_coefficients) extension.Skip(size_t{extension.U16LE()} * 4);
  if (!extension.ok() || samples != layout.samples_per_block) return std::nullopt;
  return layout;
}

// `extension` is what follows the WAVEFORMATEX of a WAVEFORMATEXTENSIBLE. Only its sample formats
// that a filter takes as they stand: the extensible tag itself names no subtype that one accepts.
std::optional<GUID> ExtensibleSubtype(ByteReader extension) {
  extension.Skip(6);  // Valid bits and channel mask.
  const GUID subformat = extension.Struct<GUID>();
  if (!extension.ok() || (subformat != kSubtypePcm && subformat != kSubtypeFloat)) {
    return std::nullopt;
  }
  return subformat;
}

// `extension` is what follows the WAVEFORMATEX, `extra` as much of it as its size field gives.
std::optional<BlockLayout> GetBlockLayout(const AudioTrack& track, ByteReader extension,
                                          std::span<const std::byte> extra) {
  switch (track.format_tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      return GetPcmBlockLayout(track);
    case WAVE_FORMAT_EXTENSIBLE:
      return ExtensibleSubtype(extension) ? GetPcmBlockLayout(track) : std::nullopt;
    case WAVE_FORMAT_ADPCM:
      return CheckedAdpcmLayout(AdpcmBlockLayout(track, 7, 2), ByteReader(extra), true);
    case WAVE_FORMAT_IMA_ADPCM:
      return CheckedAdpcmLayout(AdpcmBlockLayout(track, 4, 1), ByteReader(extra), false);
    case WAVE_FORMAT_GSM610:
      return CodedBlockLayout(track, extension.U16LE());
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<WaveFormat> ParseWaveFormat(std::span<const std::byte> chunk) {
  ByteReader in(chunk);
  auto track = std::make_shared<AudioTrack>(1);
  track->format_tag = in.U16LE();
  track->channels = in.U16LE();
  track->sample_rate = static_cast<int32_t>(in.U32LE());
  track->average_bytes_per_second = static_cast<int32_t>(in.U32LE());
  track->block_align = in.U16LE();
  track->bits_per_sample = in.U16LE();

  // Plain PCM has no extension, whatever a writer left in the size field.
  const bool extended = track->format_tag != WAVE_FORMAT_PCM && in.remaining() >= 2;
  const size_t extra_size = extended ? in.U16LE() : 0;
  const ByteReader extension = in;
  const std::span<const std::byte> extra = in.Bytes(extra_size);
  if (!in.ok() || track->channels == 0 || track->sample_rate <= 0 || track->block_align == 0) {
    return std::nullopt;
  }

  const std::optional<BlockLayout> layout = GetBlockLayout(*track, extension, extra);
  if (!layout || layout->samples_per_block == 0 || layout->block_bytes > kMaxBlockBytes) {
    return std::nullopt;
  }
  if (track->format_tag == WAVE_FORMAT_EXTENSIBLE) track->subtype = *ExtensibleSubtype(extension);
  track->codec_private.assign(extra.begin(), extra.end());
  track->BuildMediaTypes();
  return WaveFormat{.track = std::move(track), .layout = *layout};
}

}  // namespace tarvo
