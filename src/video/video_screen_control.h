// Ties a connected video renderer to the host's video window: the renderer draws into it, the
// picture stays letterboxed when the window changes size, a darkened still stands in for the video
// while paused, and the live picture is dimmed where the renderer's mixer allows it.
//
// The window procedure and the painting run on the thread that owns the host's window; the other
// operations on the playback thread.
#pragma once

#include <dshow.h>

#include <memory>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "video/letterbox.h"
#include "video/video_format.h"

namespace tarvo {

class VideoScreenControl {
 public:
  virtual ~VideoScreenControl() = default;

  // The current picture as a packed DIB, or null.
  virtual SharedDib GetCurrentImage() { return nullptr; }
  // Shows `image`, darkened, in place of the video; null brings the video back.
  virtual void SetPausedImage(SharedDib image);
  virtual void SetDimmed(bool dimmed) {}
  virtual bool SupportsDimming() const { return false; }
  virtual bool Attach() = 0;
  virtual void Detach() {}
  virtual void OnSize(int width, int height) {}
  virtual void OnMouseMove(int x, int y) {}
  // True when the painting is done; otherwise the host's procedure paints as well.
  virtual void OnPaint() {}

  HWND window() const { return window_; }
  Ratio aspect() const { return aspect_; }

  // Installs the window procedure; the previous one comes back with Unsubclass.
  void Subclass();
  void Unsubclass();
  WNDPROC saved_procedure() const { return saved_procedure_; }

 protected:
  // 3:2 when either part of `aspect` is 0.
  VideoScreenControl(Ratio aspect, HWND window);

  SharedDib paused_image() const;

 private:
  const HWND window_;
  const Ratio aspect_;
  WNDPROC saved_procedure_ = nullptr;
  mutable base::Lock image_lock_;
  SharedDib paused_image_;
};

// Makes the control for `renderer` by the interfaces it answers, subclasses the window and
// attaches. Null when there is no control for it or attaching failed. Dropping the result puts the
// host's window procedure back and forgets the control.
std::shared_ptr<VideoScreenControl> CreateVideoScreenControl(IBaseFilter* renderer, HWND window);

}  // namespace tarvo
