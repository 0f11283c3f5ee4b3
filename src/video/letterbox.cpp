#include "video/letterbox.h"

#include <algorithm>

namespace tarvo {
namespace {

size_t RowStride(const BITMAPINFOHEADER& header) {
  return (static_cast<size_t>(header.biBitCount) * static_cast<size_t>(std::abs(header.biWidth)) +
          31) /
         32 * 4;
}

}  // namespace

RECT ComputeLetterboxRect(SIZE size, Ratio aspect) {
  const int64_t w = size.cx;
  const int64_t h = size.cy;
  if (aspect.x <= 0 || aspect.y <= 0) return {0, 0, size.cx, size.cy};
  int64_t pw = aspect.x * h / aspect.y;
  int64_t ph = h;
  if (w < pw) {
    ph = aspect.y * w / aspect.x;
    pw = w;
  }
  const auto left = static_cast<LONG>((w - pw) / 2);
  const auto top = static_cast<LONG>((h - ph) / 2);
  return {left, top, left + static_cast<LONG>(pw), top + static_cast<LONG>(ph)};
}

void FillLetterboxBars(HDC dc, SIZE size, const RECT& picture) {
  const auto black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  if (picture.top <= 0) {
    const RECT left = {0, 0, picture.left, size.cy};
    const RECT right = {picture.right, 0, size.cx, size.cy};
    FillRect(dc, &left, black);
    FillRect(dc, &right, black);
  } else {
    const RECT top = {0, 0, size.cx, picture.top};
    const RECT bottom = {0, picture.bottom, size.cx, size.cy};
    FillRect(dc, &top, black);
    FillRect(dc, &bottom, black);
  }
}

const BITMAPINFOHEADER* PackedDib::header() const {
  if (!bytes || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(bytes.get());
  if (h->biSize < sizeof(BITMAPINFOHEADER) || h->biBitCount == 0 || h->biWidth == 0) return nullptr;
  const size_t rows = static_cast<size_t>(std::abs(int64_t{h->biHeight}));
  if (rows == 0 || RowStride(*h) > (size - h->biSize) / rows) return nullptr;
  return h;
}

std::span<std::byte> PackedDib::pixels() {
  const BITMAPINFOHEADER* h = header();
  if (!h) return {};
  return {bytes.get() + h->biSize, RowStride(*h) * static_cast<size_t>(std::abs(h->biHeight))};
}

void DarkenSnapshot(PackedDib& image) {
  const BITMAPINFOHEADER* header = image.header();
  if (!header) return;
  const size_t stride = RowStride(*header);
  const std::span<std::byte> rows = image.pixels();
  const size_t count = rows.size() / stride;
  if (header->biHeight > 0) {
    for (size_t i = 0; i < count / 2; ++i) {
      std::swap_ranges(rows.begin() + i * stride, rows.begin() + (i + 1) * stride,
                       rows.begin() + (count - 1 - i) * stride);
    }
  }
  reinterpret_cast<BITMAPINFOHEADER*>(image.bytes.get())->biHeight = -static_cast<LONG>(count);
  for (std::byte& b : rows) {
    const auto v = static_cast<unsigned>(b);
    b = static_cast<std::byte>(v - (v >> 3) - (v >> 1));
  }
}

SIZE WindowSize(HWND window) {
  RECT r = {};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

void PaintPausedImage(HDC dc, HWND window, Ratio aspect, const PackedDib& image) {
  const BITMAPINFOHEADER* header = image.header();
  if (!header) return;
  const SIZE size = WindowSize(window);
  const RECT picture = ComputeLetterboxRect(size, aspect);
  FillLetterboxBars(dc, size, picture);
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  StretchDIBits(dc, picture.left, picture.top, picture.right - picture.left,
                picture.bottom - picture.top, 0, 0, header->biWidth, std::abs(header->biHeight),
                image.bytes.get() + header->biSize, reinterpret_cast<const BITMAPINFO*>(header),
                DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace tarvo
