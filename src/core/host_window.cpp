#include "core/host_window.h"

#include <atomic>
#include <vector>

#include "base/lock.h"
#include "trplayer/player_messages.h"

namespace tarvo {
namespace {

std::atomic<HWND> g_last_host_window = nullptr;
std::atomic<bool> g_first_generation = true;

base::Lock g_services_lock;
std::vector<const ScopedHostServices*> g_services;  // Oldest first.

}  // namespace

void SetLastHostWindow(HWND window) { g_last_host_window = window; }

ScopedHostServices::ScopedHostServices(IPlayerHostServices* services) : services_(services) {
  g_first_generation = false;
  base::AutoLock hold(g_services_lock);
  g_services.push_back(this);
}

ScopedHostServices::~ScopedHostServices() {
  base::AutoLock hold(g_services_lock);
  std::erase(g_services, this);
}

HWND QueryHostVideoWindow() {
  {
    base::AutoLock hold(g_services_lock);
    if (!g_services.empty() && g_services.back()->get()) {
      return g_services.back()->get()->GetVideoWindow();
    }
  }
  HWND window = nullptr;
  if (const HWND host = g_last_host_window) {
    SendMessageW(host, WM_PLAYER_VIDEO_WINDOW, reinterpret_cast<WPARAM>(&window), 0);
  }
  return window;
}

bool IsFirstGenerationHost() { return g_first_generation; }

}  // namespace tarvo
