// The window messages by which the first-generation player (ICorePlayer) talks to its host window.
#pragma once

#include <stdint.h>
#include <windows.h>

namespace tarvo {

// Posted. wParam is a PlayerState.
constexpr UINT WM_PLAYER_STATE = 0x2410;
// Posted. wParam is the buffering percent; 100 ends buffering. When buffering ends while playing,
// kStatePlaying comes in place of the 100.
constexpr UINT WM_PLAYER_BUFFERING = 0x2412;
// Posted every 50 ms while playing, after a seek, and with 0 just before "stopped" and "end of
// stream". See TimeFromMessage.
constexpr UINT WM_PLAYER_POSITION = 0x2413;
// Posted every 40 ms while the spectrum is on. wParam points to lParam floats, the magnitudes of
// the FFT bins from the first above 0 Hz. Read them when handling the message: the memory stays
// readable, but later updates overwrite it.
constexpr UINT WM_PLAYER_SPECTRUM = 0x2416;
// Sent, from the playback thread, to the window of the player created last. wParam points to an
// HWND, in which the host stores the window that is to show video. That window is subclassed while
// the media is open: the player handles WM_WINDOWPOSCHANGED, WM_PAINT and WM_MOUSEMOVE first and
// then passes them on to the host's procedure, as every other message; WM_NCDESTROY too, unless a
// second-generation player was created in the process (see docs/host_guide.md).
constexpr UINT WM_PLAYER_VIDEO_WINDOW = 0x2418;
// Posted while playing when the duration is found to have changed. See TimeFromMessage.
constexpr UINT WM_PLAYER_DURATION = 0x2419;
// For a volume changed from outside, with the new percent in wParam. The player does not watch the
// system's volume, so this is not posted at present.
constexpr UINT WM_PLAYER_SYSTEM_VOLUME = 0x241A;

// An open removes the queued messages of this range from the host window.
constexpr UINT WM_PLAYER_FIRST = 0x2410;
constexpr UINT WM_PLAYER_LAST = 0x2500;

enum PlayerState : int {
  kStatePlaying = 1,  // May come twice: on Play, and again when the position starts to move.
  kStateStopped = 2,  // After Stop, or after the error when an open failed or a stream broke off.
  kStatePaused = 3,
  kStateOpened = 4,
  kStateEndOfStream = 5,  // The media is closed, as after Stop.
  kStateGeneralError = 6,
  kStateNoAudioDevice = 9,
  kStateOpening = 10,
};

// The time, in 100 ns, of a position or duration message. It travels as two 32-bit halves on every
// target.
constexpr int64_t TimeFromMessage(WPARAM low, LPARAM high) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 |
                              static_cast<uint32_t>(low));
}

}  // namespace tarvo
