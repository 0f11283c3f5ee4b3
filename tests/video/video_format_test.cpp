/*
 * Checks which part of a media type decides the picture's size and aspect: the bitmap header, the
 * explicit aspect fields, or an MPEG sequence header at the end of the format block. The helpers
 * build media types with chosen sizes, and the tests compare what the readers extract. Damaged or
 * foreign blocks must give either a refusal or the bitmap header's values.
 */
#include "video/video_format.h"

#include <gmock/gmock.h>

#include <dvdmedia.h>

#include "base/byte_writer.h"

namespace tarvo {
namespace {

MediaType VideoInfoType(int width, int height, int x_density, int y_density) {
  VIDEOINFOHEADER info = {};
  info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                    .biWidth = width,
                    .biHeight = height,
                    .biXPelsPerMeter = x_density,
                    .biYPelsPerMeter = y_density};
  MediaType type(MEDIATYPE_Video, GUID_NULL);
  type.SetFormat(FORMAT_VideoInfo, info);
  return type;
}

MediaType WithSequenceHeader(const GUID& format_type, std::vector<uint8_t> header, int width,
                             int height) {
  // The block is variable in length: the fixed fields come first, then the sequence header, whose
  // size in bytes is stored in cbSequenceHeader.
  ByteWriter block;
  if (format_type == FORMAT_MPEGVideo) {
    MPEG1VIDEOINFO info = {};
    info.hdr.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = height};
    info.cbSequenceHeader = static_cast<DWORD>(header.size());
    // Stops at the array's offset rather than at sizeof, because the structure already declares a
    // first element there. Copying it too would put stray bytes in front of the header.
    block.Bytes(
        std::as_bytes(std::span(&info, 1)).first(offsetof(MPEG1VIDEOINFO, bSequenceHeader)));
  } else {
    MPEG2VIDEOINFO info = {};
    info.hdr.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = height};
    info.cbSequenceHeader = static_cast<DWORD>(header.size());
    block.Bytes(
        std::as_bytes(std::span(&info, 1)).first(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)));
  }
  block.Bytes(std::as_bytes(std::span(header)));
  MediaType type(MEDIATYPE_Video, GUID_NULL);
  type.SetFormat(format_type, block.bytes());
  return type;
}

// 00 00 01 B3, then 12 bits of width, 12 of height, and the aspect code in the high nibble.
std::vector<uint8_t> SequenceHeader(int width, int height, int code) {
  // 720x576 with code 3 gives 2D 02 40 33: 720 is 0x2D0 and 576 is 0x240, so the middle byte holds
  // the low nibble of the width and the high nibble of the height.
  return {0x00,
          0x00,
          0x01,
          0xB3,
          uint8_t(width >> 4),
          uint8_t((width & 15) << 4 | height >> 8),
          uint8_t(height & 0xFF),
          uint8_t(code << 4 | 3)};
}

TEST(VideoFormatTest, PictureSizeAndAspect) {
  // With no pixel density given, the pixels count as square, and 720:576 reduces to 5:4.
  EXPECT_EQ(GetVideoPictureSize(VideoInfoType(720, 576, 0, 0)), (PictureSize{720, 576, {5, 4}}));
  VIDEOINFOHEADER2 info2 = {};
  info2.dwPictAspectRatioX = 16;
  info2.dwPictAspectRatioY = 9;
  info2.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = 1920, .biHeight = 1080};
  MediaType type2(MEDIATYPE_Video, GUID_NULL);
  type2.SetFormat(FORMAT_VideoInfo2, info2);
  EXPECT_EQ(GetVideoPictureSize(type2), (PictureSize{1920, 1080, {16, 9}}));

  struct Case {
    GUID format;
    std::vector<uint8_t> header;
    PictureSize expected;
  };
  // The 640x360 passed to the helper differs from every coded size, so the result shows which
  // header was used. In MPEG-2, code 1 means square samples, hence 5:4 for 720x576, while 3 and 4
  // name the picture's shape directly. The last header ends before the byte that holds the aspect
  // code.
  const Case cases[] = {
      {FORMAT_MPEG2Video, SequenceHeader(720, 576, 3), {720, 576, {16, 9}}},
      {FORMAT_MPEG2Video, SequenceHeader(720, 576, 1), {720, 576, {5, 4}}},
      {FORMAT_MPEG2Video, SequenceHeader(720, 480, 4), {720, 480, {221, 100}}},
      {FORMAT_MPEGVideo, SequenceHeader(352, 288, 8), {352, 288, {4, 3}}},
      // Not a sequence header, or too short: the bitmap header's 640x360 stands.
      {FORMAT_MPEG2Video, {0x00, 0x00, 0x01, 0xB5, 0x2D, 0x02, 0x40, 0x33}, {640, 360, {16, 9}}},
      {FORMAT_MPEG2Video, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40}, {640, 360, {16, 9}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetVideoPictureSize(WithSequenceHeader(c.format, c.header, 640, 360)), c.expected);
  }
}

TEST(VideoFormatTest, RefusesOtherFormatsAndShortOrOverlongBlocks) {
  BITMAPINFOHEADER header;
  // For another format type the size comes back as an empty optional, not as a zero size.
  MediaType wave(MEDIATYPE_Audio, GUID_NULL);
  wave.SetFormat(FORMAT_WaveFormatEx, WAVEFORMATEX{});
  EXPECT_FALSE(GetVideoBitmapInfoHeader(wave, &header));
  EXPECT_FALSE(GetVideoPictureSize(wave));
  MediaType cut(MEDIATYPE_Video, GUID_NULL);
  cut.SetFormat(FORMAT_VideoInfo2, std::vector<std::byte>(100));  // The header needs 112.
  EXPECT_FALSE(GetVideoBitmapInfoHeader(cut, &header));
  // A sequence header that claims more than the block holds is not read.
  MediaType overlong = WithSequenceHeader(FORMAT_MPEG2Video, SequenceHeader(720, 576, 3), 640, 360);
  // The block really holds 8 bytes of sequence header. The claim is changed after SetFormat, in
  // the media type's own block, and the expected size then falls back from 720x576 to 640x360.
  reinterpret_cast<MPEG2VIDEOINFO*>(overlong.pbFormat)->cbSequenceHeader = 4000;
  EXPECT_TRUE(GetVideoSequenceHeader(overlong).empty());
  EXPECT_EQ(GetVideoPictureSize(overlong), (PictureSize{640, 360, {16, 9}}));
}

}  // namespace
}  // namespace tarvo
