#include "player/window_reporter.h"

#include "core/error_registry.h"
#include "core/host_window.h"
#include "core/request_generation.h"
#include "player/playback_statistics.h"
#include "trplayer/player_messages.h"

namespace tarvo {

WindowReporter::WindowReporter(HWND window) : window_(window) { SetLastHostWindow(window); }

int WindowReporter::BeginRequest() {
  int generation = 0;
  {
    base::AutoLock hold(lock_);
    generation = NextRequestGeneration();
  }
  // Nothing stale is posted from here on. Peeking runs the host's handlers of sent messages, which
  // is better done without the lock.
  RemoveMessages(WM_PLAYER_FIRST, WM_PLAYER_LAST);
  return generation;
}

void WindowReporter::HoldPositions() {
  {
    base::AutoLock hold(lock_);
    ++position_holds_;
  }
  RemoveMessages(WM_PLAYER_POSITION, WM_PLAYER_POSITION);
}

void WindowReporter::OnPlaybackState(int, PlaybackState state) {
  using enum PlaybackState;
  base::AutoLock hold(lock_);
  if (IsStaleRequest()) return;
  PlaybackStatistics::Get().OnState(state);
  if (state == kBufferingFinished) return Post(WM_PLAYER_BUFFERING, 100);
  if (state == kStopped || state == kEndOfStream) PostTime(WM_PLAYER_POSITION, 0);
  Post(WM_PLAYER_STATE, static_cast<WPARAM>(state));
}

void WindowReporter::OnPlaybackNotification(int, PlaybackNotification kind, int64_t value) {
  base::AutoLock hold(lock_);
  if (IsStaleRequest()) return;
  PlaybackStatistics::Get().OnNotification(kind, value);
  switch (kind) {
    case PlaybackNotification::kBufferingProgress:
      return Post(WM_PLAYER_BUFFERING, static_cast<uint32_t>(value));
    case PlaybackNotification::kPosition:
      if (position_holds_ == 0) PostTime(WM_PLAYER_POSITION, value);
      return;
    case PlaybackNotification::kDuration:
      return PostTime(WM_PLAYER_DURATION, value);
    case PlaybackNotification::kSystemVolume:
      return Post(WM_PLAYER_SYSTEM_VOLUME, static_cast<uint32_t>(value));
  }
}

void WindowReporter::OnSpectrumData(int, const void* data, int count) {
  Post(WM_PLAYER_SPECTRUM, reinterpret_cast<WPARAM>(data), count);
}

void WindowReporter::OnError(int value, int event, int, int) {
  if (event == modularized_error::kNoAudioDeviceEvent) {
    Post(WM_PLAYER_STATE, kStateNoAudioDevice);
    no_device_generation_ = CurrentRequestGeneration();
  } else if (event == modularized_error::kGeneralErrorEvent) {
    base::AutoLock hold(lock_);
    if (IsStaleRequest() || value == no_device_generation_) return;
    Post(WM_PLAYER_STATE, kStateGeneralError);
  }
}

// A null window would mean the calling thread's own queue, here and below.
void WindowReporter::Post(UINT message, WPARAM wparam, LPARAM lparam) const {
  if (window_) PostMessageW(window_, message, wparam, lparam);
}

void WindowReporter::PostTime(UINT message, int64_t time) const {
  Post(message, static_cast<uint32_t>(time), static_cast<int32_t>(time >> 32));
}

void WindowReporter::RemoveMessages(UINT first, UINT last) const {
  MSG message;
  while (window_ && PeekMessageW(&message, window_, first, last, PM_REMOVE)) {
    // WM_QUIT passes any filter, and is the host's.
    if (message.message == WM_QUIT) return PostQuitMessage(static_cast<int>(message.wParam));
  }
}

}  // namespace tarvo
