#pragma once

#include <windows.h>

#include <versionhelpers.h>

namespace base {

inline bool IsXpOrLater() { return IsWindowsXPOrGreater(); }
inline bool IsVistaOrLater() { return IsWindowsVistaOrGreater(); }

}  // namespace base
