// An audio output device of the tests' own, for what Wine's renderers cannot show: they play on
// the default device whichever one is chosen. Once registered, it is listed among the system's
// audio renderers; it takes integer PCM as fast as it comes and appends it to kStandInOutputFile in
// the current folder.
#pragma once

#include <windows.h>

#include <cstddef>

namespace tarvo::test {

inline constexpr CLSID kStandInRendererClass = {
    0x6E1D2C4B, 0x93A0, 0x4F57, {0x8C, 0x21, 0x5B, 0x0E, 0x7A, 0x44, 0x19, 0xD3}};
inline constexpr wchar_t kStandInDeviceName[] = L"Stand-in Speaker";
inline constexpr wchar_t kStandInOutputFile[] = L"stand_in_renderer.pcm";

// A second device of the same kind that is lost while it plays, for what Wine cannot show either:
// unplugging a speaker there raises no graph error. It appends what it plays to
// kLostDeviceOutputFile. The first of its renderers in a process, after kLostAfterBytes, raises
// EC_ERRORABORT with kLostDeviceError and from then on plays nothing; the renderers made after it
// play on.
inline constexpr CLSID kLostDeviceRendererClass = {
    0x3B7F0E92, 0x5C1D, 0x4A86, {0x9E, 0x47, 0x1D, 0x62, 0xA8, 0x0C, 0x35, 0xF1}};
inline constexpr wchar_t kLostDeviceName[] = L"Speaker That Is Unplugged";
inline constexpr wchar_t kLostDeviceOutputFile[] = L"lost_device_renderer.pcm";
inline constexpr size_t kLostAfterBytes = 44100 * 4 / 2;  // Half a second of 16-bit stereo.
inline constexpr HRESULT kLostDeviceError = static_cast<HRESULT>(0x88890004);  // Invalidated.

// A third kind, for fades, which the player gives only the system's DirectSound renderer and Wine's
// does not pass for one: it reports that renderer's class, answers IAMDirectSound with a focus
// window, and keeps the volume that it is given. It plays in real time by the graph's clock and
// appends a line to kFadingLogFile for each volume put ("volume -2000"), for each change of state
// ("run", "pause", "stop") and for each flush ("flush").
inline constexpr CLSID kFadingRendererClass = {
    0x5D2A8F13, 0x7E64, 0x4B09, {0x93, 0xC5, 0x0A, 0x6E, 0x21, 0xB8, 0x4F, 0x77}};
inline constexpr wchar_t kFadingDeviceName[] = L"Stand-in DirectSound Speaker";
inline constexpr wchar_t kFadingLogFile[] = L"fading_renderer.log";

}  // namespace tarvo::test
