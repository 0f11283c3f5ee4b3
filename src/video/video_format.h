// Reading DirectShow video types: where a format block keeps the bitmap header and the sequence
// header, and the picture's size and shape.
#pragma once

#include <dshow.h>

#include <optional>
#include <span>

#include "filter_base/media_type.h"

namespace tarvo {

// A picture's shape as X:Y, in lowest terms.
struct Ratio {
  int x = 0;
  int y = 0;
  bool operator==(const Ratio&) const = default;
};

struct PictureSize {
  int width = 0;
  int height = 0;  // As the bitmap header has it: negative for a top-down picture.
  Ratio aspect;
  bool operator==(const PictureSize&) const = default;
};

// Where the parts of the four video format blocks lie.
struct VideoFormatLayout {
  size_t bitmap_header;           // BITMAPINFOHEADER
  size_t sequence_header_length;  // 0 when the format carries none.
  size_t sequence_header;
};
std::optional<VideoFormatLayout> LayoutOfVideoFormat(const GUID& format_type);

// The bitmap header of a VideoInfo, VideoInfo2, MPEGVideo or MPEG2Video type; false (and a zeroed
// header) for other types and for a block too short to hold it.
bool GetVideoBitmapInfoHeader(const MediaType& type, BITMAPINFOHEADER* header);

// The sequence header that an MPEGVideo or MPEG2Video block carries, as long as the block holds
// it; empty otherwise.
std::span<const std::byte> GetVideoSequenceHeader(const MediaType& type);

// The size and display aspect of the picture, corrected from an MPEG-1 or MPEG-2 sequence header
// when the type carries one. Nothing for other format types or a short block.
std::optional<PictureSize> GetVideoPictureSize(const MediaType& type);

}  // namespace tarvo
