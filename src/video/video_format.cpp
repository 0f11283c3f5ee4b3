#include "video/video_format.h"

#include <dvdmedia.h>

#include <numeric>

#include "base/byte_reader.h"

namespace tarvo {
namespace {

constexpr size_t kVideoInfoBitmap = offsetof(VIDEOINFOHEADER, bmiHeader);
constexpr size_t kVideoInfo2Bitmap = offsetof(VIDEOINFOHEADER2, bmiHeader);
static_assert(kVideoInfoBitmap == 48 && kVideoInfo2Bitmap == 72);
constexpr size_t kPictAspectRatioX = offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX);
static_assert(kPictAspectRatioX == 56);

constexpr uint8_t kSequenceStart[] = {0x00, 0x00, 0x01, 0xB3};
// Longer than this, a sequence header holds the picture size and the aspect code.
constexpr size_t kShortestSequenceHeader = 7;

// ISO/IEC 11172-2, the pel aspect ratio (height / width of a pel) by its code.
constexpr double kMpeg1PelAspect[16] = {1.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055,
                                        0.8437, 0.8935, 0.9157, 0.9815, 1.0255, 1.0695,
                                        1.095,  1.1575, 1.2015, 1.0};

bool IsVideoInfo2Family(const GUID& format_type) {
  return format_type == FORMAT_VideoInfo2 || format_type == FORMAT_MPEG2Video;
}

Ratio Reduced(int64_t x, int64_t y) {
  const int64_t divisor = std::gcd(x, y);
  if (divisor != 0) {
    x /= divisor;
    y /= divisor;
  }
  return {static_cast<int>(x), static_cast<int>(y)};
}

// The 12-bit sizes at bytes 4 to 6 and the high nibble of byte 7.
struct SequenceHeader {
  int width;
  int height;
  int aspect_code;
};

std::optional<SequenceHeader> ReadSequenceHeader(std::span<const std::byte> bytes) {
  if (bytes.size() <= kShortestSequenceHeader) return std::nullopt;
  if (std::memcmp(bytes.data(), kSequenceStart, sizeof kSequenceStart) != 0) return std::nullopt;
  const auto at = [&](size_t i) { return static_cast<int>(bytes[i]); };
  return SequenceHeader{.width = at(4) << 4 | at(5) >> 4,
                        .height = (at(5) & 0x0F) << 8 | at(6),
                        .aspect_code = at(7) >> 4};
}

}  // namespace

std::optional<VideoFormatLayout> LayoutOfVideoFormat(const GUID& format_type) {
  if (format_type == FORMAT_VideoInfo) return VideoFormatLayout{kVideoInfoBitmap, 0, 0};
  if (format_type == FORMAT_VideoInfo2) return VideoFormatLayout{kVideoInfo2Bitmap, 0, 0};
  if (format_type == FORMAT_MPEGVideo) {
    return VideoFormatLayout{kVideoInfoBitmap, offsetof(MPEG1VIDEOINFO, cbSequenceHeader),
                             offsetof(MPEG1VIDEOINFO, bSequenceHeader)};
  }
  if (format_type == FORMAT_MPEG2Video) {
    return VideoFormatLayout{kVideoInfo2Bitmap, offsetof(MPEG2VIDEOINFO, cbSequenceHeader),
                             offsetof(MPEG2VIDEOINFO, dwSequenceHeader)};
  }
  return std::nullopt;
}

bool GetVideoBitmapInfoHeader(const MediaType& type, BITMAPINFOHEADER* header) {
  *header = {};
  const std::optional<VideoFormatLayout> layout = LayoutOfVideoFormat(type.formattype);
  if (!layout) return false;
  ByteReader in(type.format());
  in.Seek(layout->bitmap_header);
  const auto read = in.Struct<BITMAPINFOHEADER>();
  if (!in.ok()) return false;
  *header = read;
  return true;
}

std::span<const std::byte> GetVideoSequenceHeader(const MediaType& type) {
  const std::optional<VideoFormatLayout> layout = LayoutOfVideoFormat(type.formattype);
  if (!layout || layout->sequence_header_length == 0) return {};
  ByteReader in(type.format());
  in.Seek(layout->sequence_header_length);
  const uint32_t length = in.U32LE();
  in.Seek(layout->sequence_header);
  // A length that runs past the block is a broken block, and carries nothing.
  const std::span<const std::byte> bytes = in.Bytes(length);
  return in.ok() ? bytes : std::span<const std::byte>();
}

std::optional<PictureSize> GetVideoPictureSize(const MediaType& type) {
  BITMAPINFOHEADER bitmap;
  if (!GetVideoBitmapInfoHeader(type, &bitmap)) return std::nullopt;
  int64_t width = bitmap.biWidth;
  int64_t height = bitmap.biHeight;
  int64_t x = 0;
  int64_t y = 0;
  if (IsVideoInfo2Family(type.formattype)) {
    ByteReader in(type.format());
    in.Seek(kPictAspectRatioX);
    x = in.U32LE();
    y = in.U32LE();
  } else {
    // The pixel densities carry the shape of a pixel.
    x = width * bitmap.biYPelsPerMeter;
    y = height * bitmap.biXPelsPerMeter;
  }
  if (x == 0) {
    x = width;
    y = height;
  }
  if (const auto sequence = ReadSequenceHeader(GetVideoSequenceHeader(type))) {
    width = sequence->width;
    height = sequence->height;
    if (type.formattype == FORMAT_MPEGVideo) {
      y = height;
      x = static_cast<int64_t>(width / kMpeg1PelAspect[sequence->aspect_code] + 0.5);
    } else {
      switch (sequence->aspect_code) {
        case 2:
          x = 4, y = 3;
          break;
        case 3:
          x = 16, y = 9;
          break;
        case 4:
          x = 221, y = 100;
          break;
        default:
          x = width, y = height;
          break;
      }
    }
  }
  return PictureSize{static_cast<int>(width), static_cast<int>(height), Reduced(x, y)};
}

}  // namespace tarvo
