/*
 * Routes a host window's messages to the control registered for it. The window procedure looks the
 * control up for each message, lets it act, and for ordinary messages then calls the procedure
 * saved at subclassing. A window with no entry gets the default handling.
 */
#include "video/video_window_map.h"

#include <windowsx.h>

#include "core/host_window.h"
#include "core/singleton.h"
#include "video/video_screen_control.h"

namespace tarvo {

VideoWindowMap& VideoWindowMap::Get() { return Singleton<VideoWindowMap>::Get(); }

void VideoWindowMap::Add(HWND window, std::shared_ptr<VideoScreenControl> control) {
  base::AutoLock hold(lock_);
  controls_[window] = std::move(control);
}

void VideoWindowMap::Remove(HWND window) {
  // Declared before the lock, so it is destroyed after the lock is released: if this was the last
  // reference, the control's destructor runs with the map unlocked and may call back into it.
  std::shared_ptr<VideoScreenControl> removed;
  base::AutoLock hold(lock_);
  if (const auto found = controls_.find(window); found != controls_.end()) {
    removed = std::move(found->second);
    controls_.erase(found);
  }
}

std::shared_ptr<VideoScreenControl> VideoWindowMap::Find(HWND window) const {
  base::AutoLock hold(lock_);
  const auto found = controls_.find(window);
  return found != controls_.end() ? found->second : nullptr;
}

LRESULT CALLBACK VideoWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Held for the whole message, so that a control released meanwhile outlives it.
  const std::shared_ptr<VideoScreenControl> control = VideoWindowMap::Get().Find(window);
  if (!control) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_MOUSEMOVE:
      // The macros keep the sign, which matters for coordinates left of or above the client area.
      control->OnMouseMove(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
      break;
    case WM_WINDOWPOSCHANGED: {
      RECT client = {};
      // A client rectangle starts at 0, 0, so right and bottom are the width and height.
      GetClientRect(window, &client);
      control->OnSize(client.right, client.bottom);
      break;
    }
    case WM_PAINT:
      control->OnPaint();
      break;
    case WM_NCDESTROY: {
      // The window goes before the graph: its procedure is put back now.
      const WNDPROC saved = control->saved_procedure();
      control->Unsubclass();
      VideoWindowMap::Get().Remove(window);
      if (!IsFirstGenerationHost()) return 0;
      return CallWindowProcW(saved, window, message, wparam, lparam);
    }
  }
  return CallWindowProcW(control->saved_procedure(), window, message, wparam, lparam);
}

}  // namespace tarvo
