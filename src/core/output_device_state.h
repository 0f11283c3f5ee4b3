#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "core/singleton.h"

namespace tarvo {

enum class VideoRenderMode { kWindowed = 0, kWindowless = 1, kRenderless = 2 };

struct VideoRendererChoice {
  CLSID clsid{};  // All zero when the host has chosen none.
  VideoRenderMode mode = VideoRenderMode::kWindowed;
};

// The audio device and the video renderer that the host has chosen. Safe from any thread.
class OutputDeviceState {
 public:
  static OutputDeviceState& Get() { return Singleton<OutputDeviceState>::Get(); }

  // An index into the output-device list.
  int selected_device() const { return selected_device_; }
  void set_selected_device(int index) { selected_device_ = index; }

  // Kept for the host; nothing reads it.
  void set_device_flag(std::uint8_t flag) { device_flag_ = flag; }

  VideoRendererChoice GetVideoRenderer() const {
    base::AutoLock hold(lock_);
    return video_renderer_;
  }

  // Changes nothing when `mode` is not a VideoRenderMode.
  void SetVideoRenderer(const CLSID& clsid, int mode) {
    if (mode < 0 || mode > static_cast<int>(VideoRenderMode::kRenderless)) return;
    base::AutoLock hold(lock_);
    video_renderer_ = {clsid, static_cast<VideoRenderMode>(mode)};
  }

 private:
  std::atomic<int> selected_device_ = 0;
  std::atomic<std::uint8_t> device_flag_ = 0;
  mutable base::Lock lock_;
  VideoRendererChoice video_renderer_;
};

}  // namespace tarvo
