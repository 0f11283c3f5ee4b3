// The rig's screen: 1024 x 768 pixels that only this test draws on, without a window manager.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarvo::test {

// What the display server shows at one moment, whoever has drawn it and however.
class Screenshot {
 public:
  Screenshot();

  COLORREF At(int x, int y) const;
  // A point of a window's client area.
  COLORREF At(HWND window, int x, int y) const;
  // Writes a picture file of the type that its extension names.
  void Save(const std::filesystem::path& file) const;

 private:
  size_t Field(size_t index) const;

  std::vector<std::byte> dump_;  // In the X window dump format.
};

}  // namespace tarvo::test
