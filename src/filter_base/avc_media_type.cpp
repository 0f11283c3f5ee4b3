/*
 * Builds a DirectShow media type for H.264 from a decoder configuration record. The record is
 * parsed into a few numbers and one run of parameter sets, which are then laid out with the
 * picture's size and shape as an MPEG2VIDEOINFO of variable length. A record that ends early gives
 * no type.
 */
#include "filter_base/avc_media_type.h"

#include <dvdmedia.h>

#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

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

// Doesn't check for a short record itself; ParseAvcConfiguration asks the reader once, after both
// lists.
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
  // The low two bits hold the size less one, so 0xFF means 4-byte lengths.
  avc.nal_length_size = (in.U8() & 0x03) + 1;
  ByteWriter sets;
  // Only the low five bits are the count: 0xE1 means one set. The picture count below uses its
  // whole byte.
  CopyParameterSets(in, in.U8() & 0x1F, sets);  // Of sequences.
  CopyParameterSets(in, in.U8(), sets);         // Of pictures.
  avc.parameter_sets = sets.Take();
  return in.ok() ? std::optional(std::move(avc)) : std::nullopt;
}

}  // namespace

std::optional<MediaType> MakeAvcMediaType(std::span<const std::byte> record,
                                          const AvcPicture& picture) {
  // Also keeps negative values from turning into huge ones in the unsigned fields below.
  if (picture.aspect_x <= 0 || picture.aspect_y <= 0) return std::nullopt;
  const std::optional<AvcConfiguration> avc = ParseAvcConfiguration(record);
  if (!avc) return std::nullopt;

  MPEG2VIDEOINFO info = {};
  info.hdr.AvgTimePerFrame = picture.frame_duration;
  info.hdr.dwPictAspectRatioX = static_cast<DWORD>(picture.aspect_x);
  info.hdr.dwPictAspectRatioY = static_cast<DWORD>(picture.aspect_y);
  BITMAPINFOHEADER& bitmap = info.hdr.bmiHeader;
  bitmap.biSize = sizeof(bitmap);
  bitmap.biWidth = picture.width;
  bitmap.biHeight = picture.height;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;
  bitmap.biCompression = kSubtypeAvc1.Data1;
  info.dwProfile = avc->profile;
  info.dwLevel = avc->level;
  // For this subtype, dwFlags carries the size of the NAL length prefix.
  info.dwFlags = avc->nal_length_size;
  info.cbSequenceHeader = static_cast<DWORD>(avc->parameter_sets.size());

  ByteWriter block;
  // The struct ends in a one-element placeholder array. Cutting there lets the real sets take its
  // place: sets of 30 and 5 bytes take 39 with their lengths, for a block of 171.
  block.Bytes(std::as_bytes(std::span(&info, 1)).first(kSequenceHeaderOffset));
  block.Bytes(avc->parameter_sets);
  MediaType type(MEDIATYPE_Video, kSubtypeAvc1);
  type.SetSampleSize(kSampleSize);
  type.SetFormat(FORMAT_MPEG2Video, block.bytes());
  return type;
}

}  // namespace tarvo
