// Results and events of the kernel, in words.
#pragma once

#include <windows.h>

#include <string>

namespace trplay {

// A sentence without a final stop, such as "the file was not found (0x80070002)".
std::wstring DescribeResult(HRESULT result);

// What the system says about a Win32 error code, without the final stop.
std::wstring DescribeSystemError(DWORD error);

}  // namespace trplay
