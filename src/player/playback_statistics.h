#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "base/lock.h"
#include "playback/playback_events.h"

namespace tarvo {

// How long listeners have waited and listened, worked out from the players' events. Any thread.
class PlaybackStatistics {
 public:
  struct Totals {
    int stall_count = 0;
    int64_t stall_weight = 0;
    int64_t stall_milliseconds = 0;
    double listened_seconds = 0;
  };

  // The one for all players, which is never reset.
  static PlaybackStatistics& Get();

  void OnState(PlaybackState state, DWORD tick = GetTickCount());
  void OnNotification(PlaybackNotification kind, int64_t value, DWORD tick = GetTickCount());

  Totals totals() const;

 private:
  void StartStall(DWORD tick);
  void EndStall(DWORD tick);
  void Listen(double position_seconds);

  mutable base::Lock lock_;
  Totals totals_;
  std::optional<DWORD> stall_start_;
  double last_position_seconds_ = 0;
};

}  // namespace tarvo
