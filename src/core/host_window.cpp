#include "core/host_window.h"

#include <atomic>
#include <vector>

#include "base/lock.h"
#include "trplayer/player_messages.h"

namespace tarvo {
namespace {

std::atomic<HWND> g_last_host_window = nullptr;
std::atomic<bool> g_first_generation = true;

// Guards the list and the call counts, and is never held across a call into the host: a host may
// send to its own thread from GetVideoWindow while that thread makes or releases a player.
base::Lock g_services_lock;
std::vector<ScopedHostServices*> g_services;  // Oldest first.

}  // namespace

void SetLastHostWindow(HWND window) { g_last_host_window = window; }

ScopedHostServices::ScopedHostServices(IPlayerHostServices* services) : services_(services) {
  g_first_generation = false;
  base::AutoLock hold(g_services_lock);
  g_services.push_back(this);
}

ScopedHostServices::~ScopedHostServices() {
  {
    base::AutoLock hold(g_services_lock);
    std::erase(g_services, this);
    if (calls_ == 0) return;
    closing_ = true;
  }
  // The call may be waiting for this thread to answer it.
  base::WaitAnsweringSentMessages(idle_.handle());
}

HWND QueryHostVideoWindow() {
  ScopedHostServices* newest = nullptr;
  {
    base::AutoLock hold(g_services_lock);
    if (!g_services.empty() && g_services.back()->get()) {
      newest = g_services.back();
      ++newest->calls_;
    }
  }
  if (newest) {
    const HWND window = newest->get()->GetVideoWindow();
    base::AutoLock hold(g_services_lock);
    if (--newest->calls_ == 0 && newest->closing_) newest->idle_.Signal();
    return window;
  }
  HWND window = nullptr;
  if (const HWND host = g_last_host_window) {
    SendMessageW(host, WM_PLAYER_VIDEO_WINDOW, reinterpret_cast<WPARAM>(&window), 0);
  }
  return window;
}

bool IsFirstGenerationHost() { return g_first_generation; }

}  // namespace tarvo
