#pragma once

#include "core/host_window.h"
#include "player/event_reporter.h"
#include "trplayer/player_events.h"

namespace tarvo {

// Passes every event to the host's sink, if there is one, on the thread that raised it.
class SinkReporter : public EventReporter {
 public:
  SinkReporter(IPlayerEventSink* sink, IPlayerHostServices* services)
      : sink_(sink), services_(services) {}

  void OnVolumeSet(int volume);
  void OnMuteSet(bool mute);

  void OnPlaybackState(int tag, PlaybackState state) override;
  void OnPlaybackNotification(int tag, PlaybackNotification kind, int64_t value) override;
  void OnSpectrumData(int tag, const void* data, int count) override;
  void OnError(int value, int event, int third, int fourth) override;

 private:
  IPlayerEventSink* const sink_;  // Not counted.
  const ScopedHostServices services_;
};

}  // namespace tarvo
