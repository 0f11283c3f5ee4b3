#pragma once

#include <dshow.h>

#include <functional>
#include <memory>

#include "base/com_ptr.h"
#include "base/handle.h"

namespace tarvo {

// A hidden window that brings a graph's events to the thread that made it, which must pump window
// messages and destroy it.
class MediaEventWindow {
 public:
  // Returns whether to go on with the events queued behind this one; otherwise they wait for the
  // next notification. It may destroy the window.
  using Callback = std::function<bool(long code, LONG_PTR param1, LONG_PTR param2)>;

  // Null on failure.
  static std::unique_ptr<MediaEventWindow> Create(IMediaEventEx* events, Callback callback);
  ~MediaEventWindow();

 private:
  MediaEventWindow(IMediaEventEx* events, Callback callback);

  static LRESULT CALLBACK MediaEventWndProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
  void Drain();

  const ComPtr<IMediaEventEx> events_;
  // Shared with a drain in progress, which sees by its expiry that the window has gone.
  const std::shared_ptr<const Callback> callback_;
  base::ScopedWindow window_;
};

}  // namespace tarvo
