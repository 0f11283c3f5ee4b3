#include "video/letterbox.h"

#include <gmock/gmock.h>

#include "video/vmr_allocator.h"

namespace tarvo {
namespace {

bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b); }

TEST(LetterboxTest, PlacesThePictureAndItsBars) {
  EXPECT_TRUE(ComputeLetterboxRect({1000, 500}, {4, 3}) == (RECT{167, 0, 833, 500}));
  EXPECT_TRUE(ComputeLetterboxRect({400, 600}, {16, 9}) == (RECT{0, 187, 400, 412}));
  EXPECT_TRUE(LetterboxedDestination({0, 0, 1000, 600}, {720, 480}) == (RECT{50, 0, 950, 600}));
  // Inside a destination that does not start at the window's corner.
  EXPECT_TRUE(LetterboxedDestination({80, 0, 560, 360}, {320, 240}) == (RECT{80, 0, 560, 360}));
  const TextureExtent extent = PowerOfTwoExtent(720, 480);
  EXPECT_EQ(extent.width, 1024u);
  EXPECT_EQ(extent.height, 512u);
  EXPECT_FLOAT_EQ(extent.u, 0.703125f);
  EXPECT_FLOAT_EQ(extent.v, 0.9375f);
}

// A bottom-up 24-bit picture of odd height comes out top-down, every row darkened.
TEST(LetterboxTest, DarkensASnapshotAndTurnsItTopDown) {
  constexpr int kWidth = 2, kHeight = 3, kStride = 8;  // 6 bytes of pixels, padded to 8.
  const size_t size = sizeof(BITMAPINFOHEADER) + kStride * kHeight;
  PackedDib image;
  image.bytes.reset(static_cast<std::byte*>(CoTaskMemAlloc(size)));
  image.size = size;
  const BITMAPINFOHEADER header = {.biSize = sizeof(BITMAPINFOHEADER),
                                   .biWidth = kWidth,
                                   .biHeight = kHeight,
                                   .biPlanes = 1,
                                   .biBitCount = 24};
  std::memcpy(image.bytes.get(), &header, sizeof header);
  std::byte* rows = image.bytes.get() + sizeof header;
  for (int row = 0; row < kHeight; ++row) {
    std::memset(rows + row * kStride, row == 0 ? 255 : row == 1 ? 8 : 100, kStride);
  }
  DarkenSnapshot(image);
  EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(image.bytes.get())->biHeight, -kHeight);
  // 100 becomes 100 - 12 - 50 = 38, in what is now the first row.
  EXPECT_EQ(static_cast<int>(rows[0]), 38);
  EXPECT_EQ(static_cast<int>(rows[kStride]), 3);
  EXPECT_EQ(static_cast<int>(rows[2 * kStride + 5]), 97);
}

}  // namespace
}  // namespace tarvo
