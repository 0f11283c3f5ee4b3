// A video renderer of the tests' own with a window of its own, for what Wine's renderers cannot
// show: their windowed modes put no picture on the screen, and the windowless one has no still.
// Registered under the class of a system renderer, it takes that renderer's place. It takes every
// video type with a VIDEOINFOHEADER or VIDEOINFOHEADER2, plays in real time by the graph's clock,
// and appends one line to kVideoStandInLog for each thing the player asks of it:
//   "made vmr9" or "made vmr7"       when it is created
//   "owner", "drain"                 put_Owner, put_MessageDrain of the player's window (hex)
//   "style 44000000", "styleex 0"    put_WindowStyle, put_WindowStyleEx (hex)
//   "state 1", "visible -1", "autoshow 0"
//   "position L T W H"               SetWindowPosition
//   "image"                          GetCurrentImage with a buffer (a 2x2 red picture)
//   "picture T"                      each picture drawn, T its start time in 100 ns
// Under the class of the mixing renderer 9 it also has that renderer's filter config and, in
// windowless mode, its windowless control, whose RepaintVideo fills the video position with pure
// green (0, 200, 0) as its live picture:
//   "mode M"                         SetRenderingMode (only windowed 1 and windowless 2 succeed)
//   "clip"                           SetVideoClippingWindow (hex)
//   "aspect A"                       SetAspectRatioMode
//   "position L T W H"               SetVideoPosition's destination
//   "image"                          GetCurrentImage (the same 2x2 red picture)
//   "run", "pause", "stop"           changes of state
#pragma once

#include <windows.h>

namespace tarvo::test {

inline constexpr CLSID kVmr9Class = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};
inline constexpr CLSID kVmr7Class = {
    0xB87BEB7B, 0x8D29, 0x423F, {0xAE, 0x4D, 0x65, 0x82, 0xC1, 0x01, 0x75, 0xAC}};
inline constexpr wchar_t kVideoStandInLog[] = L"video_stand_in.log";

}  // namespace tarvo::test
