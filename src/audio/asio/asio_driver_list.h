#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tarvo {

struct ASIODriverEntry {
  std::wstring name;  // At most 31 characters: a longer one is cut and ends in "...".
  CLSID class_id = {};
  std::wstring path;  // Of the driver's DLL.
};

// The installed ASIO drivers, in the registry's order. One whose class is not registered is left
// out.
std::vector<ASIODriverEntry> GetASIODrivers();

}  // namespace tarvo
