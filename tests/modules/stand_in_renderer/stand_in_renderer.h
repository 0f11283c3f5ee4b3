// An audio output device of the tests' own, for what Wine's renderers cannot show: they play on
// the default device whichever one is chosen. Once registered, it is listed among the system's
// audio renderers; it takes integer PCM as fast as it comes and appends it to kStandInOutputFile in
// the current folder.
#pragma once

#include <windows.h>

namespace tarvo::test {

inline constexpr CLSID kStandInRendererClass = {
    0x6E1D2C4B, 0x93A0, 0x4F57, {0x8C, 0x21, 0x5B, 0x0E, 0x7A, 0x44, 0x19, 0xD3}};
inline constexpr wchar_t kStandInDeviceName[] = L"Stand-in Speaker";
inline constexpr wchar_t kStandInOutputFile[] = L"stand_in_renderer.pcm";

}  // namespace tarvo::test
