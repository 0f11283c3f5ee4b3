/*
 * Reads pixels from a screen dump that the constructor loads whole, so later drawing does not
 * change a Screenshot. Field decodes the header, from which At works out where a pixel lies, and
 * Save passes the same bytes to ffmpeg.
 */
#include "support/screen.h"

#include <stdexcept>

#include "support/agent.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

// A dump starts with big-endian 32-bit fields; a colour table and BGRX pixels follow.
enum : size_t { kHeaderSize = 0, kWidth = 4, kHeight = 5, kBytesPerLine = 12, kColourCount = 19 };
constexpr size_t kColourSize = 12;

}  // namespace

Screenshot::Screenshot() : dump_(ReadBytes(WindowsPath(RigSetting(L"RIG_SCREEN_FILE")))) {}

size_t Screenshot::Field(size_t index) const {
  size_t value = 0;
  // Index 4 reads bytes 16 to 19, highest first: 0, 0, 4, 0 give 1024.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<size_t>(dump_.at(4 * index + i));
  return value;
}

COLORREF Screenshot::At(int x, int y) const {
  // A negative coordinate turns into a huge size_t and is refused here too.
  if (static_cast<size_t>(x) >= Field(kWidth) || static_cast<size_t>(y) >= Field(kHeight)) {
    throw std::out_of_range("The point is not on the screen");
  }
  const size_t at =
      Field(kHeaderSize) + Field(kColourCount) * kColourSize + y * Field(kBytesPerLine) + x * 4;
  // Blue comes first in the dump, so red is at offset 2.
  return RGB(dump_.at(at + 2), dump_.at(at + 1), dump_.at(at));
}

COLORREF Screenshot::At(HWND window, int x, int y) const {
  POINT point{x, y};
  ClientToScreen(window, &point);
  return At(point.x, point.y);
}

void Screenshot::Save(const std::filesystem::path& file) const {
  const std::filesystem::path dump = WriteBytes(TempDir() / "screenshot.xwd", dump_);
  LinuxOutput("ffmpeg -v error -y -i " + Quoted(dump) + " -pix_fmt rgb24 " + Quoted(file));
}

}  // namespace tarvo::test
