// Where video goes: the players note here how to ask their host, and the graph builder asks. All of
// it is safe from any thread.
#pragma once

#include <windows.h>

#include "base/waitable_event.h"
#include "trplayer/player_events.h"

namespace tarvo {

// The window of the first-generation player that was created last.
void SetLastHostWindow(HWND window);

// Offers a second-generation player's host services (may be null) while this object lives. Its
// destruction waits for a call in progress, answering what that call sends to its thread.
class ScopedHostServices {
 public:
  explicit ScopedHostServices(IPlayerHostServices* services);
  ScopedHostServices(const ScopedHostServices&) = delete;
  ScopedHostServices& operator=(const ScopedHostServices&) = delete;
  ~ScopedHostServices();

  IPlayerHostServices* get() const { return services_; }

 private:
  friend HWND QueryHostVideoWindow();

  IPlayerHostServices* const services_;
  int calls_ = 0;         // Calls in progress, under the list's lock,
  bool closing_ = false;  // and whether the destructor waits for them to end.
  base::WaitableEvent idle_;
};

// Asks the newest living player's host services, or else the last host window. Null when the host
// has no window for video.
HWND QueryHostVideoWindow();

// True until host services are offered for the first time, that is, until the host creates a
// second-generation player.
bool IsFirstGenerationHost();

}  // namespace tarvo
