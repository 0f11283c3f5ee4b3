// The arithmetic and the painting of a letterboxed picture in a window.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <span>

#include "video/video_format.h"

namespace tarvo {

// The largest rectangle of `aspect` in a window of `size`, centred.
RECT ComputeLetterboxRect(SIZE size, Ratio aspect);

// Fills what lies beside or above and below `picture` with black.
void FillLetterboxBars(HDC dc, SIZE size, const RECT& picture);

// A packed DIB: a BITMAPINFOHEADER and the rows of pixels right after it, in CoTaskMem.
struct PackedDib {
  struct Deleter {
    void operator()(std::byte* bytes) const { CoTaskMemFree(bytes); }
  };
  std::unique_ptr<std::byte[], Deleter> bytes;
  size_t size = 0;

  // Null unless the buffer holds the header and all the rows that it announces.
  const BITMAPINFOHEADER* header() const;
  std::span<std::byte> pixels();
};
using SharedDib = std::shared_ptr<PackedDib>;

// Every byte of the rows becomes about 3/8 of its value, and the rows come out top-down.
void DarkenSnapshot(PackedDib& image);

// The image, letterboxed in the window, with black bars.
void PaintPausedImage(HDC dc, HWND window, Ratio aspect, const PackedDib& image);

SIZE WindowSize(HWND window);

}  // namespace tarvo
