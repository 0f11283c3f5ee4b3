/*
 * Runs two windows on one thread and turns what they receive into events on the shared queue. The
 * hidden window takes the first-generation player's messages, which Translate maps to events, and
 * requests for the video window, which MakeVideoWindow creates on the first one. Requests from
 * other threads travel as a sent message, so creation stays on the owning thread. Both procedures
 * find their HostWindow through the window's user data.
 */
#include "host_window.h"

#include "trplayer/player_messages.h"

namespace trplay {
namespace {

// Sent to the hidden window by other threads that need the video window.
constexpr UINT kGetVideoWindow = WM_APP + 1;
constexpr UINT kVideoWindowWait = 5000;  // Milliseconds.

constexpr wchar_t kHostClass[] = L"trplayHost";
constexpr wchar_t kVideoClass[] = L"trplayVideo";

HostWindow* Owner(HWND window) {
  return reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Register(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = background;
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);
}

}  // namespace

HostWindow::HostWindow(EventQueue& events, std::wstring title)
    : events_(events), title_(std::move(title)) {
  Register(kHostClass, HostProcedure, nullptr);
  // The hidden window is never painted and needs no brush; the video window is erased to black.
  Register(kVideoClass, VideoProcedure, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  window_ = CreateWindowW(kHostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          GetModuleHandleW(nullptr), nullptr);
  // Messages that arrive during CreateWindowW find no owner yet, and HostProcedure leaves them to
  // DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Must run on the thread that made the windows, because DestroyWindow fails on any other.
HostWindow::~HostWindow() {
  if (video_window_) DestroyWindow(video_window_);
  DestroyWindow(window_);
}

HWND HostWindow::VideoWindow() {
  // The window's thread may be waiting for the asking one, as when it releases the player while
  // media opens: then there is no window, and that open fails.
  DWORD_PTR window = 0;
  // Runs HostProcedure on the window's thread and waits for its answer, at most 5 seconds. On a
  // timeout window is still 0 and the caller gets null.
  SendMessageTimeoutW(window_, kGetVideoWindow, 0, 0, SMTO_NORMAL, kVideoWindowWait, &window);
  return reinterpret_cast<HWND>(window);
}

// Reached only through HostProcedure, so the video window belongs to the same thread as the hidden
// one, and its messages are dispatched there.
HWND HostWindow::MakeVideoWindow() {
  if (!video_window_) {
    RECT frame{0, 0, 640, 360};
    // Grows the rectangle so that the picture area, not the whole window, is 640 by 360. Its left
    // and top turn negative, so the size is taken as a difference: a frame of -8, -31, 648, 368
    // makes a window of 656 by 399.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    video_window_ = CreateWindowW(kVideoClass, title_.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(video_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  return video_window_;
}

LRESULT HostWindow::HostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HostWindow* self = Owner(window);
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  if (message == kGetVideoWindow) return reinterpret_cast<LRESULT>(self->MakeVideoWindow());
  // Here wparam is the address of an HWND to fill in, so the window goes there and not into the
  // result.
  if (message == tarvo::WM_PLAYER_VIDEO_WINDOW) {
    *reinterpret_cast<HWND*>(wparam) = self->MakeVideoWindow();
    return 0;
  }
  if (self->Translate(message, wparam, lparam)) return 0;
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT HostWindow::VideoProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  HostWindow* self = Owner(window);
  if (self && message == WM_CLOSE) {
    // Closing the picture ends playback; the window goes with the player.
    self->events_.Push({PlayerEvent::Kind::kInterrupted});
    // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window and leave
    // a dead handle in video_window_.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The first-generation player's messages, as events.
bool HostWindow::Translate(UINT message, WPARAM wparam, LPARAM lparam) {
  using enum PlayerEvent::Kind;
  switch (message) {
    case tarvo::WM_PLAYER_STATE:
      switch (static_cast<int>(wparam)) {
        case tarvo::kStatePlaying:
          events_.Push({kPlaying});
          break;
        case tarvo::kStateStopped:
          events_.Push({kStopped});
          break;
        case tarvo::kStatePaused:
          events_.Push({kPaused});
          break;
        case tarvo::kStateOpened:
          events_.Push({kOpened});
          break;
        case tarvo::kStateEndOfStream:
          events_.Push({kEndOfStream});
          break;
        // This generation tells no more of an error.
        case tarvo::kStateGeneralError:
          events_.Push({kGeneralError, S_OK});
          break;
        case tarvo::kStateNoAudioDevice:
          events_.Push({kNoAudioDevice});
          break;
        case tarvo::kStateOpening:
          events_.Push({kOpening});
          break;
      }
      // States without a case end here too: they count as handled but push no event.
      return true;
    case tarvo::WM_PLAYER_BUFFERING:
      events_.Push({kBuffering, static_cast<int64_t>(wparam)});
      return true;
    case tarvo::WM_PLAYER_POSITION:
      events_.Push({kPosition, tarvo::TimeFromMessage(wparam, lparam)});
      return true;
    case tarvo::WM_PLAYER_DURATION:
      events_.Push({kDuration, tarvo::TimeFromMessage(wparam, lparam)});
      return true;
    case tarvo::WM_PLAYER_SPECTRUM:
    // Both are taken without an event, as trplay makes no use of them.
    case tarvo::WM_PLAYER_SYSTEM_VOLUME:
      return true;
  }
  return false;
}

}  // namespace trplay
