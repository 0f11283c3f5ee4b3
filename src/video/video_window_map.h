#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "base/lock.h"

namespace tarvo {

class VideoScreenControl;

// Which control serves which host window; process-wide. The lock is held only inside each call.
class VideoWindowMap {
 public:
  static VideoWindowMap& Get();

  void Add(HWND window, std::shared_ptr<VideoScreenControl> control);
  void Remove(HWND window);
  std::shared_ptr<VideoScreenControl> Find(HWND window) const;

 private:
  mutable base::Lock lock_;
  std::map<HWND, std::shared_ptr<VideoScreenControl>> controls_;
};

LRESULT CALLBACK VideoWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace tarvo
