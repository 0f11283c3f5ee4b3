// The events of both player generations in one form.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "support/host_objects.h"

namespace tarvo::test {

enum class Event {
  kOpening,
  kOpened,
  kPlaying,
  kPaused,
  kStopped,
  kEndOfStream,
  kBufferingProgress,  // value: percent.
  kBufferingComplete,
  kPosition,      // value: 100 ns.
  kDuration,      // value: 100 ns.
  kSpectrum,      // magnitudes.
  kSystemVolume,  // value: percent.
  kGeneralError,  // Second generation: value is the code, extra 1 for a failed recovery.
  kNoAudioDevice,
  // The rest comes from the second generation only.
  kUnrecognizedMedia,
  kVolumeSet,   // value: percent.
  kMuteSet,     // value: 0 or 1.
  kOpenFailed,  // value: the HRESULT.
  kGraphError,  // value: the event code.
  kRecoveryAttempt,
  kRecoveryDelayed,
};
std::ostream& operator<<(std::ostream& out, Event event);

struct PlayerEvent {
  Event kind;
  int tag = 0;  // 0 in the first generation.
  int64_t value = 0;
  int extra = 0;
  std::vector<float> magnitudes = {};
};
std::ostream& operator<<(std::ostream& out, const PlayerEvent& event);

// Events in the order of their arrival. Any thread.
class EventLog {
 public:
  void Add(PlayerEvent event);
  // Adds the event that a first-generation message stands for; false for other messages.
  bool AddMessage(UINT message, WPARAM wparam, LPARAM lparam);
  std::vector<PlayerEvent> From(size_t first) const;
  size_t size() const;
  void Clear();

  // These add to the log, which must outlive their use.
  base::ComPtr<IPlayerEventSink> MakeSink();
  base::ComPtr<IMediaErrorHandler> MakeErrorHandler();

 private:
  mutable std::mutex mutex_;
  std::vector<PlayerEvent> events_;
};

// Expects every position among `events` to be at most the duration told last before it, or
// `first_duration` before any was told; the duration told last to be `seconds` (to 10 ms); and the
// positions to have come within 0.3 s of it, the medium having played to its end.
void ExpectPositionsWithinDurationToTheEnd(const std::vector<PlayerEvent>& events,
                                           int64_t first_duration, double seconds);

}  // namespace tarvo::test
