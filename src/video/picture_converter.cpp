#include "video/picture_converter.h"

#include <uuids.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

inline constexpr GUID kSubtypeNv12 = SubtypeFromTag(FourCC("NV12"));
inline constexpr GUID kSubtypeYv12 = SubtypeFromTag(FourCC("YV12"));
inline constexpr GUID kSubtypeYuy2 = SubtypeFromTag(FourCC("YUY2"));
inline constexpr GUID kSubtypeI420 = SubtypeFromTag(FourCC("I420"));
inline constexpr GUID kSubtypeIyuv = SubtypeFromTag(FourCC("IYUV"));

AVPixelFormat PixelFormatOf(OutputLayout layout) {
  switch (layout) {
    case OutputLayout::kNv12:
      return AV_PIX_FMT_NV12;
    case OutputLayout::kYv12:
    case OutputLayout::kI420:
      return AV_PIX_FMT_YUV420P;
    case OutputLayout::kYuy2:
      return AV_PIX_FMT_YUYV422;
  }
  return AV_PIX_FMT_NONE;
}

// The planes of a buffer, each with its row distance in bytes.
struct Planes {
  uint8_t* data[4] = {};
  int strides[4] = {};
  size_t size = 0;
};

std::optional<Planes> PlanesOf(const BufferGeometry& g, std::byte* base) {
  if (g.width <= 0 || g.height <= 0 || g.stride < g.width || g.rows < 0) return std::nullopt;
  if (g.rows != 0 && g.rows < g.height) return std::nullopt;
  const auto stride = static_cast<size_t>(g.stride);
  const auto rows = static_cast<size_t>(g.rows != 0 ? g.rows : g.height);
  auto* start = reinterpret_cast<uint8_t*>(base);
  Planes planes;
  if (g.layout == OutputLayout::kYuy2) {
    planes.strides[0] = g.stride * 2;
    planes.data[0] = start;
    planes.size = stride * 2 * rows;
    return planes;
  }
  // 4:2:0: a chroma row for every two rows, the last one too when the height is odd.
  const size_t chroma_rows = (rows + 1) / 2;
  const size_t luma = stride * rows;
  planes.strides[0] = g.stride;
  planes.data[0] = start;
  if (g.layout == OutputLayout::kNv12) {
    planes.strides[1] = g.stride;
    planes.data[1] = start ? start + luma : nullptr;
    planes.size = luma + stride * chroma_rows;
    return planes;
  }
  // Planar chroma rows are half as long; YV12 keeps V before U, I420 U before V.
  const size_t chroma_stride = stride / 2;
  if (chroma_stride * 2 < static_cast<size_t>(g.width)) return std::nullopt;
  planes.strides[1] = planes.strides[2] = static_cast<int>(chroma_stride);
  const int first = g.layout == OutputLayout::kYv12 ? 2 : 1;
  planes.data[first] = start ? start + luma : nullptr;
  planes.data[3 - first] = start ? start + luma + chroma_stride * chroma_rows : nullptr;
  planes.size = luma + 2 * chroma_stride * chroma_rows;
  return planes;
}

}  // namespace

std::optional<OutputLayout> LayoutOfSubtype(const GUID& subtype) {
  if (subtype == kSubtypeNv12) return OutputLayout::kNv12;
  if (subtype == kSubtypeYv12) return OutputLayout::kYv12;
  if (subtype == kSubtypeYuy2) return OutputLayout::kYuy2;
  if (subtype == kSubtypeI420 || subtype == kSubtypeIyuv) return OutputLayout::kI420;
  return std::nullopt;
}

const GUID& SubtypeOfLayout(OutputLayout layout) {
  switch (layout) {
    case OutputLayout::kNv12:
      return kSubtypeNv12;
    case OutputLayout::kYv12:
      return kSubtypeYv12;
    case OutputLayout::kYuy2:
      return kSubtypeYuy2;
    case OutputLayout::kI420:
      return kSubtypeI420;
  }
  return GUID_NULL;
}

size_t BufferSizeOf(const BufferGeometry& geometry) {
  const std::optional<Planes> planes = PlanesOf(geometry, nullptr);
  return planes ? planes->size : 0;
}

void PictureConverter::ScalerDeleter::operator()(SwsContext* context) const {
  sws_freeContext(context);
}

PictureConverter::PictureConverter() = default;
PictureConverter::~PictureConverter() = default;

bool PictureConverter::Convert(const AVFrame& picture, const BufferGeometry& geometry,
                               std::span<std::byte> buffer) {
  std::optional<Planes> planes = PlanesOf(geometry, buffer.data());
  if (!planes || planes->size > buffer.size() || !picture.data[0]) return false;
  const Source source{picture.width, picture.height, picture.format};
  if (!scaler_ || source != source_ || geometry != geometry_) {
    // The source is what the codec really gave, which may differ from the size it announced; the
    // scaler copies the samples when only the layout differs, and converts no colours.
    scaler_.reset(sws_getContext(source.width, source.height,
                                 static_cast<AVPixelFormat>(source.format), geometry.width,
                                 geometry.height, PixelFormatOf(geometry.layout), SWS_FAST_BILINEAR,
                                 nullptr, nullptr, nullptr));
    source_ = source;
    geometry_ = geometry;
  }
  if (!scaler_) return false;
  const int rows = sws_scale(scaler_.get(), picture.data, picture.linesize, 0, source.height,
                             planes->data, planes->strides);
  return rows > 0;
}

}  // namespace tarvo
