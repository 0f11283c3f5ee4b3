/*
 * Checks how events queued on an IMediaEventEx reach the callback of a MediaEventWindow by way of
 * a posted window message. A test queues codes on a fake, posts one notification to the window
 * that registered itself through SetNotifyWindow, and pumps the thread's messages. The window then
 * takes events from the fake until the queue is empty, the callback answers false or the window is
 * destroyed. Queueing alone delivers nothing: Notify and then DispatchAll have to follow.
 */
#include <gmock/gmock.h>

#include <deque>
#include <memory>
#include <vector>

#include "core/unknown.h"
#include "playback/media_event_window.h"

namespace tarvo {
namespace {

using testing::ElementsAre;

// The part of a graph's IMediaEventEx that the window uses: a queue and its notification.
class FakeEvents : public Unknown<WithoutIid<IMediaEventEx>> {
 public:
  void Queue(long code) { queue_.push_back(code); }
  // As the graph does when an event is queued.
  void Notify() const { PostMessageW(window_, message_, 0, instance_); }
  HWND window() const { return window_; }

  // E_ABORT tells the caller that the queue is empty; the timeout is ignored and the call never
  // waits. The parameters are made from the code, 3 giving 30 and 300, so that swapped or stale
  // ones are noticed.
  HRESULT __stdcall GetEvent(long* code, LONG_PTR* first, LONG_PTR* second, long) override {
    if (queue_.empty()) return E_ABORT;
    *code = queue_.front();
    *first = *code * 10;
    *second = *code * 100;
    queue_.pop_front();
    return S_OK;
  }
  HRESULT __stdcall FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }
  // Keeps what Notify posts later. A null window ends the registration, which a test reads back
  // through window().
  HRESULT __stdcall SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override {
    window_ = reinterpret_cast<HWND>(window);
    message_ = message;
    instance_ = instance;
    return S_OK;
  }

  // The methods from here on are there only because the interface is abstract without them.
  HRESULT __stdcall GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT __stdcall Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                           UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT __stdcall GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  HRESULT __stdcall WaitForCompletion(long, long*) override { return E_NOTIMPL; }
  HRESULT __stdcall CancelDefaultHandling(long) override { return E_NOTIMPL; }
  HRESULT __stdcall RestoreDefaultHandling(long) override { return E_NOTIMPL; }
  HRESULT __stdcall SetNotifyFlags(long) override { return E_NOTIMPL; }
  HRESULT __stdcall GetNotifyFlags(long*) override { return E_NOTIMPL; }

 private:
  std::deque<long> queue_;
  HWND window_ = nullptr;
  long message_ = 0;
  LONG_PTR instance_ = 0;
};

void DispatchAll() {
  // PeekMessageW returns false on an empty queue where GetMessageW would wait, so the loop ends
  // once everything already posted is dispatched.
  for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
}

struct Seen {
  long code;
  LONG_PTR first;
  LONG_PTR second;
  bool operator==(const Seen&) const = default;
};

class MediaEventWindowTest : public testing::Test {
 protected:
  // The callback answers `go_on` for each event, and records it.
  std::unique_ptr<MediaEventWindow> Create(bool go_on = true) {
    // The callback holds the fixture's `this`, so the window must not outlive the fixture. The
    // tests keep it in a local variable.
    return MediaEventWindow::Create(events_.get(),
                                    [this, go_on](long code, LONG_PTR first, LONG_PTR second) {
                                      seen_.push_back({code, first, second});
                                      return go_on;
                                    });
  }

  const ComPtr<FakeEvents> events_ = MakeCom<FakeEvents>();
  std::vector<Seen> seen_;
};

TEST_F(MediaEventWindowTest, OneNotificationDeliversAllQueuedEventsInOrder) {
  const auto window = Create();
  ASSERT_TRUE(window);
  for (const long code : {1, 2, 3}) events_->Queue(code);
  events_->Notify();
  DispatchAll();
  EXPECT_THAT(seen_, ElementsAre(Seen{1, 10, 100}, Seen{2, 20, 200}, Seen{3, 30, 300}));
}

TEST_F(MediaEventWindowTest, ACallbackThatStopsLeavesTheRestForTheNextNotification) {
  const auto window = Create(/*go_on=*/false);
  for (const long code : {1, 2, 3}) events_->Queue(code);
  events_->Notify();
  DispatchAll();
  // The first notification delivers code 1 and leaves 2 and 3 queued; the second takes only 2, as
  // the callback stops it again.
  EXPECT_EQ(seen_.size(), 1u);
  events_->Notify();
  DispatchAll();
  EXPECT_EQ(seen_.size(), 2u);
}

TEST_F(MediaEventWindowTest, NothingIsDeliveredAfterDestruction) {
  auto window = Create();
  // Read before the reset, because destroying the window clears the handle that the fake keeps.
  const HWND handle = events_->window();
  events_->Queue(1);
  events_->Notify();
  window.reset();
  EXPECT_EQ(events_->window(), nullptr);
  EXPECT_FALSE(IsWindow(handle));
  // The notification that was already queued finds no window.
  DispatchAll();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(MediaEventWindowTest, TheCallbackMayDestroyTheWindow) {
  std::unique_ptr<MediaEventWindow> window;
  int calls = 0;
  // Captures by reference, since `window` is assigned only after Create returns. Nothing captured
  // is used after the reset, as the callback may go together with the window.
  window = MediaEventWindow::Create(events_.get(), [&](long, LONG_PTR, LONG_PTR) {
    ++calls;
    window.reset();  // As at the end of the stream.
    return true;
  });
  ASSERT_TRUE(window);
  for (const long code : {1, 2}) events_->Queue(code);
  events_->Notify();
  DispatchAll();
  // The callback answered true, yet event 2 is not delivered: the window was gone by then.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(window);
}

TEST_F(MediaEventWindowTest, FailsWithoutEvents) {
  EXPECT_FALSE(MediaEventWindow::Create(nullptr, {}));
}

}  // namespace
}  // namespace tarvo
