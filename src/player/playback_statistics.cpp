#include "player/playback_statistics.h"

#include <utility>

#include "core/media_time.h"

namespace tarvo {
namespace {

constexpr DWORD kLongestUncountedStall = 1000;
constexpr int64_t kWeightPerStall = 800'000;
// A longer step between two positions was a seek.
constexpr double kLongestListenedStep = 2;

PlaybackStatistics g_statistics;

}  // namespace

PlaybackStatistics& PlaybackStatistics::Get() { return g_statistics; }

void PlaybackStatistics::OnState(PlaybackState state, DWORD tick) {
  using enum PlaybackState;
  base::AutoLock hold(lock_);
  if (state == kOpening) StartStall(tick);
  if (state == kPlaying || state == kBufferingFinished) EndStall(tick);
}

void PlaybackStatistics::OnNotification(PlaybackNotification kind, int64_t value, DWORD tick) {
  using enum PlaybackNotification;
  base::AutoLock hold(lock_);
  if (kind == kBufferingProgress) StartStall(tick);
  if (kind == kPosition) Listen(static_cast<double>(value) / kUnitsPerSecond);
}

PlaybackStatistics::Totals PlaybackStatistics::totals() const {
  base::AutoLock hold(lock_);
  return totals_;
}

void PlaybackStatistics::StartStall(DWORD tick) {
  if (!stall_start_) stall_start_ = tick;
}

void PlaybackStatistics::EndStall(DWORD tick) {
  const DWORD elapsed = tick - std::exchange(stall_start_, std::nullopt).value_or(tick);
  if (elapsed <= kLongestUncountedStall) return;
  ++totals_.stall_count;
  totals_.stall_weight += kWeightPerStall;
  totals_.stall_milliseconds += elapsed;
}

void PlaybackStatistics::Listen(double position_seconds) {
  const double step = position_seconds - std::exchange(last_position_seconds_, position_seconds);
  if (step > 0 && step < kLongestListenedStep) totals_.listened_seconds += step;
}

}  // namespace tarvo
