// The windows of trplay: a hidden one that receives the first-generation player's messages and
// hands out the video window, and that video window, made when media with video opens.
#pragma once

#include <windows.h>

#include <string>

#include "player_events.h"

namespace trplay {

// Make it, and use it, on the thread that drives the player; that thread must dispatch messages.
class HostWindow {
 public:
  HostWindow(EventQueue& events, std::wstring title);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  HWND handle() const { return window_; }

  // The window for video, made on first use. Any thread: it is made on the window's own.
  HWND VideoWindow();

 private:
  static LRESULT CALLBACK HostProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK VideoProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  bool Translate(UINT message, WPARAM wparam, LPARAM lparam);
  HWND MakeVideoWindow();

  EventQueue& events_;
  const std::wstring title_;
  HWND window_ = nullptr;
  HWND video_window_ = nullptr;
};

}  // namespace trplay
