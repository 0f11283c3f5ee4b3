// An audio output device of the tests' own that is lost while it plays, for what Wine cannot show:
// unplugging a speaker there raises no graph error. Once registered, it is listed among the
// system's audio renderers. It takes integer PCM by the graph's clock and appends it to
// kLostDeviceOutputFile in the current folder. The first of its renderers in a process, after
// kLostAfterBytes, raises EC_ERRORABORT with kLostDeviceError and from then on plays nothing; the
// renderers made after it play on.
#pragma once

#include <windows.h>

#include <cstddef>

namespace tarvo::test {

inline constexpr CLSID kLostDeviceRendererClass = {
    0x3B7F0E92, 0x5C1D, 0x4A86, {0x9E, 0x47, 0x1D, 0x62, 0xA8, 0x0C, 0x35, 0xF1}};
inline constexpr wchar_t kLostDeviceName[] = L"Speaker That Is Unplugged";
inline constexpr wchar_t kLostDeviceOutputFile[] = L"lost_device_renderer.pcm";
inline constexpr size_t kLostAfterBytes = 44100 * 4 / 2;  // Half a second of 16-bit stereo.
inline constexpr HRESULT kLostDeviceError =
    static_cast<HRESULT>(0x88890004);  // Device invalidated.

}  // namespace tarvo::test
