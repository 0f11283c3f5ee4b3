#include "demux/splitter/parallel_coordinator.h"

#include <algorithm>

namespace tarvo {
namespace {

// The leading pin sleeps 1 ms for each 0.42 s of its lead.
constexpr int64_t kLeadPerMillisecond = int64_t{1} << 22;
constexpr int64_t kMaxSleepMilliseconds = 4;

// The reader is woken for this much at a time: for every packet, the thread switches would cost
// more than decoding does.
constexpr int64_t kRefillSpan = 2'500'000;

}  // namespace

void ParallelCoordinator::Reset() {
  base::AutoLock lock(lock_);
  pins_.clear();
  queued_ = 0;
  read_time_ = latest_time_ = 0;
}

void ParallelCoordinator::OnQueued(int32_t pin, int64_t time) {
  base::AutoLock lock(lock_);
  ++pins_[pin].queued;
  ++queued_;
  read_time_ = std::max<int64_t>(time, 0);
}

void ParallelCoordinator::OnDequeued(int32_t pin) {
  base::AutoLock lock(lock_);
  --pins_[pin].queued;
  --queued_;
  WakeIfRoom();
}

std::chrono::milliseconds ParallelCoordinator::Update(int32_t pin, int64_t time) {
  base::AutoLock lock(lock_);
  time = std::max<int64_t>(time, 0);
  pins_[pin].time = time;

  int64_t earliest = time;
  latest_time_ = time;
  for (const auto& [number, other] : pins_) {
    if (!other.time) continue;
    latest_time_ = std::max(latest_time_, *other.time);
    // A pin with nothing to deliver, as when its track has ended, is not lagging.
    if (other.queued > 0) earliest = std::min(earliest, *other.time);
  }
  WakeIfRoom();

  const int64_t lead = time == latest_time_ ? time - earliest : 0;
  return std::chrono::milliseconds(std::min(lead / kLeadPerMillisecond, kMaxSleepMilliseconds));
}

bool ParallelCoordinator::IsFull(int64_t limit) {
  base::AutoLock lock(lock_);
  return IsAhead(limit);
}

void ParallelCoordinator::WaitForRoom(int64_t limit,
                                      std::optional<std::chrono::milliseconds> timeout) {
  base::AutoLock lock(lock_);
  wake_below_ = limit - kRefillSpan;
  const auto may_go_on = [&] { return woken_ || !IsAhead(*wake_below_); };
  if (timeout) {
    room_.WaitFor(lock_, *timeout, may_go_on);
  } else {
    room_.Wait(lock_, may_go_on);
  }
  wake_below_.reset();
  woken_ = false;
}

void ParallelCoordinator::Wake() {
  base::AutoLock lock(lock_);
  woken_ = true;
  room_.NotifyOne();
}

bool ParallelCoordinator::IsAhead(int64_t span) const {
  return queued_ > 0 && read_time_ - latest_time_ >= span;
}

void ParallelCoordinator::WakeIfRoom() {
  if (wake_below_ && !IsAhead(*wake_below_)) room_.NotifyOne();
}

}  // namespace tarvo
