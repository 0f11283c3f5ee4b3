#pragma once

#include <cstdint>

#include "base/signal.h"

namespace tarvo {

enum class PlaybackState {
  kPlaying = 1,
  kStopped = 2,
  kPaused = 3,
  kOpened = 4,
  kEndOfStream = 5,
  kOpening = 10,
  kBufferingFinished = 11,
};

enum class PlaybackNotification {
  kBufferingProgress = 0,  // Percent, 0-99.
  kPosition = 1,           // 100 ns from the range start.
  kDuration = 2,           // 100 ns.
  kSystemVolume = 3,       // Percent.
};

// Both are fired on the playback thread. The int is the request's generation or tag.
using StateSignal = base::Signal<int, PlaybackState>;
using NotificationSignal = base::Signal<int, PlaybackNotification, int64_t>;

}  // namespace tarvo
