#pragma once

#include <windows.h>

#include <string>

namespace tarvo {

// The module that this code is linked into, whatever its file is called.
HMODULE GetOwnModule();

// The folder of that module, without a trailing separator.
std::wstring GetModuleFolder();

}  // namespace tarvo
