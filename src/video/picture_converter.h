// Puts a decoded picture into a renderer's buffer in one of the layouts that the decoder offers.
#pragma once

#include <guiddef.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

struct AVFrame;
struct SwsContext;

namespace tarvo {

// I420 is YV12 with the chroma planes the other way round.
enum class OutputLayout { kNv12, kYv12, kYuy2, kI420 };

std::optional<OutputLayout> LayoutOfSubtype(const GUID& subtype);
const GUID& SubtypeOfLayout(OutputLayout layout);

// What a renderer's buffer holds: the picture's size, the distance between the rows of the first
// plane, in pixels (the bitmap header's width), and its rows (the bitmap header's height; the
// picture's height when 0). The planes follow each other without gaps.
struct BufferGeometry {
  OutputLayout layout = OutputLayout::kNv12;
  int width = 0;
  int height = 0;
  int stride = 0;
  int rows = 0;
  bool operator==(const BufferGeometry&) const = default;
};

// The bytes that a picture of `geometry` takes; 0 for a geometry that no buffer can hold.
size_t BufferSizeOf(const BufferGeometry& geometry);

// Scales when the decoded size differs from the buffer's; otherwise the samples are kept as they
// are. The scaler is made again whenever the source or the buffer changes. One thread at a time.
class PictureConverter {
 public:
  PictureConverter();
  ~PictureConverter();
  PictureConverter(const PictureConverter&) = delete;
  PictureConverter& operator=(const PictureConverter&) = delete;

  // False when the picture cannot be converted, or `buffer` is too small for `geometry`; nothing is
  // written past `buffer`.
  bool Convert(const AVFrame& picture, const BufferGeometry& geometry, std::span<std::byte> buffer);

 private:
  struct Source {
    int width = 0;
    int height = 0;
    int format = -1;
    bool operator==(const Source&) const = default;
  };
  struct ScalerDeleter {
    void operator()(SwsContext* context) const;
  };

  std::unique_ptr<SwsContext, ScalerDeleter> scaler_;
  Source source_;
  BufferGeometry geometry_;
};

}  // namespace tarvo
