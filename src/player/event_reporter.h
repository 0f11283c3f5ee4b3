#pragma once

#include <cstdint>

#include "playback/playback_events.h"

namespace tarvo {

// How a player's events reach its host: the main difference between the two generations.
class EventReporter {
 public:
  virtual ~EventReporter() = default;

  // On the playback thread.
  virtual void OnPlaybackState(int generation, PlaybackState state) = 0;
  virtual void OnPlaybackNotification(int generation, PlaybackNotification kind, int64_t value) = 0;
  // On the ASP manager's thread.
  virtual void OnSpectrumData(int generation, const void* data, int count) = 0;
  // On the playback thread of whichever player failed.
  virtual void OnError(int value, int event, int third, int fourth) = 0;
};

}  // namespace tarvo
