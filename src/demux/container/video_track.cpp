#include "demux/container/video_track.h"

#include <dvdmedia.h>

#include <algorithm>
#include <optional>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "core/media_time.h"

namespace tarvo {
namespace {

constexpr ULONG kSampleSize = 512'000;
constexpr size_t kSequenceHeaderOffset = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
static_assert(kSequenceHeaderOffset == 132);

// An AVC decoder configuration record (ISO/IEC 14496-15).
struct AvcConfiguration {
  uint8_t profile;
  uint8_t level;
  uint8_t nal_length_size;
  std::vector<std::byte> parameter_sets;  // Each after its 16-bit length.
};

void CopyParameterSets(ByteReader& in, int count, ByteWriter& out) {
  for (int i = 0; i < count; ++i) {
    const uint16_t size = in.U16BE();
    out.U16BE(size).Bytes(in.Bytes(size));
  }
}

std::optional<AvcConfiguration> ParseAvcConfiguration(std::span<const std::byte> record) {
  ByteReader in(record);
  AvcConfiguration avc;
  in.Skip(1);  // Version.
  avc.profile = in.U8();
  in.Skip(1);  // Compatible profiles.
  avc.level = in.U8();
  avc.nal_length_size = (in.U8() & 0x03) + 1;
  ByteWriter sets;
  CopyParameterSets(in, in.U8() & 0x1F, sets);  // Of sequences.
  CopyParameterSets(in, in.U8(), sets);         // Of pictures.
  avc.parameter_sets = sets.Take();
  return in.ok() ? std::optional(std::move(avc)) : std::nullopt;
}

// 0 when the file doesn't say.
REFERENCE_TIME FrameDuration(const VideoTrack& track) {
  constexpr float kLowestFrameRate = 1e-9f;  // Below it the quotient would not fit.
  if (track.frame_rate > kLowestFrameRate) {
    return static_cast<REFERENCE_TIME>(kUnitsPerSecond / double{track.frame_rate});
  }
  return std::max<int64_t>(track.default_frame_duration_ns, 0) / 100;
}

}  // namespace

void VideoTrack::BuildMediaTypes() {
  if (codec_id != "V_MPEG4/ISO/AVC" || display_width == 0 || display_height == 0) return;
  const std::optional<AvcConfiguration> avc = ParseAvcConfiguration(codec_private);
  if (!avc) return;

  MPEG2VIDEOINFO info = {};
  info.hdr.AvgTimePerFrame = FrameDuration(*this);
  info.hdr.dwPictAspectRatioX = display_width;
  info.hdr.dwPictAspectRatioY = display_height;
  BITMAPINFOHEADER& bitmap = info.hdr.bmiHeader;
  bitmap.biSize = sizeof(bitmap);
  bitmap.biWidth = pixel_width;
  bitmap.biHeight = pixel_height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;
  bitmap.biCompression = kSubtypeAvc1.Data1;
  info.dwProfile = avc->profile;
  info.dwLevel = avc->level;
  info.dwFlags = avc->nal_length_size;
  info.cbSequenceHeader = static_cast<DWORD>(avc->parameter_sets.size());

  ByteWriter block;
  block.Bytes(std::as_bytes(std::span(&info, 1)).first(kSequenceHeaderOffset));
  block.Bytes(avc->parameter_sets);
  MediaType type(MEDIATYPE_Video, kSubtypeAvc1);
  type.SetSampleSize(kSampleSize);
  type.SetFormat(FORMAT_MPEG2Video, block.bytes());
  media_types = {std::move(type)};
}

}  // namespace tarvo
