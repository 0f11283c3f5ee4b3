#pragma once

#include <windows.h>

#include <atomic>

#include "base/lock.h"
#include "player/event_reporter.h"

namespace tarvo {

// Posts the events of the newest request, and of no older one, to the host's window.
class WindowReporter : public EventReporter {
 public:
  explicit WindowReporter(HWND window);

  // Makes all earlier requests stale, removes their messages from the calling thread's queue, and
  // returns the new request's generation.
  int BeginRequest();
  // Around a seek that is on its way: removes the queued positions, and posts none until released.
  void HoldPositions();
  void ReleasePositions() { --position_holds_; }

  void OnPlaybackState(int generation, PlaybackState state) override;
  void OnPlaybackNotification(int generation, PlaybackNotification kind, int64_t value) override;
  void OnSpectrumData(int generation, const void* data, int count) override;
  void OnError(int value, int event, int third, int fourth) override;

 private:
  void Post(UINT message, WPARAM wparam, LPARAM lparam = 0) const;
  void PostTime(UINT message, int64_t time) const;
  void RemoveMessages(UINT first, UINT last) const;

  const HWND window_;
  // Keeps a new request from coming between the test for staleness and the post.
  base::Lock lock_;
  std::atomic<int> position_holds_ = 0;
  // The request that has been told of a missing device, and needs no general error on top.
  std::atomic<int> no_device_generation_ = -1;
};

}  // namespace tarvo
