/*
 * Brings the events of a filter graph to a callback on the thread that owns the window. Create
 * makes the window, stores the object's address in it and only then has the graph post
 * kNotifyMessage there. The window procedure finds the object through that address and lets Drain
 * empty the event queue. The destructor first ends the notifications and then clears the address;
 * the window itself goes afterwards, with its member.
 */
#include "playback/media_event_window.h"

#include <utility>

#include "core/module_folder.h"
#include "core/singleton.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

constexpr wchar_t kClassName[] = L"Tarvo::MediaEventNotifyWindow";
constexpr UINT kNotifyMessage = WM_USER + 0x6F;

// Unregistered again because the system would keep the class, with a dangling procedure, when the
// library is unloaded.
template <WNDPROC kProcedure>
struct WindowClass {
  WindowClass() {
    const WNDCLASSEXW description{.cbSize = sizeof(WNDCLASSEXW),
                                  .lpfnWndProc = kProcedure,
                                  .hInstance = GetOwnModule(),
                                  .lpszClassName = kClassName};
    RegisterClassExW(&description);
  }
  ~WindowClass() { UnregisterClassW(kClassName, GetOwnModule()); }
};

}  // namespace

std::unique_ptr<MediaEventWindow> MediaEventWindow::Create(IMediaEventEx* events,
                                                           Callback callback) {
  if (!events) return nullptr;
  std::unique_ptr<MediaEventWindow> self(new MediaEventWindow(events, std::move(callback)));
  const HWND window = self->window_.get();
  if (!window) return nullptr;
  const auto instance = reinterpret_cast<LONG_PTR>(self.get());
  // Messages that arrive while CreateWindowExW runs still find zero here and take the default path
  // in MediaEventWndProc.
  SetWindowLongPtrW(window, GWLP_USERDATA, instance);
  if (FAILED(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kNotifyMessage, instance))) {
    return nullptr;
  }
  return self;
}

MediaEventWindow::MediaEventWindow(IMediaEventEx* events, Callback callback)
    : events_(events), callback_(std::make_shared<Callback>(std::move(callback))) {
  Singleton<WindowClass<&MediaEventWndProc>>::Get();
  window_.reset(CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetOwnModule(),
                                nullptr));
}

MediaEventWindow::~MediaEventWindow() {
  if (!window_) return;
  events_->SetNotifyWindow(0, 0, 0);
  SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
}

LRESULT MediaEventWindow::MediaEventWndProc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  // Any process can post to a top-level window, so the object is not taken from the message.
  auto* self = reinterpret_cast<MediaEventWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != kNotifyMessage || !self) return DefWindowProcW(window, message, wparam, lparam);
  RunGuarded([self] { self->Drain(); });
  return 0;
}

void MediaEventWindow::Drain() {
  const ComPtr<IMediaEventEx> events = events_;
  // The callback may destroy this object, so the loop works on locals only. Each pass locks the
  // callback anew: the lock keeps it alive during its call, and fails once the object is gone.
  const std::weak_ptr<const Callback> weak_callback = callback_;
  long code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (const auto callback = weak_callback.lock()) {
    // The zero timeout makes this fail at once on an empty queue, which is the usual way out.
    if (FAILED(events->GetEvent(&code, &param1, &param2, 0))) return;
    const bool go_on = (*callback)(code, param1, param2);
    // The parameters are freed even when the callback wants no more events, as they may own
    // memory.
    if (events->FreeEventParams(code, param1, param2) != S_OK || !go_on) return;
  }
}

}  // namespace tarvo
