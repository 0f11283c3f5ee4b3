/*
 * Measures the span between what has been read and what has been delivered, and tells one listener
 * when it runs low or recovers. Reading moves the span's end and can finish buffering; delivery
 * moves its start and can begin it. One lock guards both ends, the flags and the listener. After
 * an end of stream no buffering starts until ResetBuffering has run.
 */
#include "demux/splitter/buffering_control.h"

#include <algorithm>

#include "core/media_time.h"
#include "core/player_settings.h"

namespace tarvo {
namespace {

constexpr int64_t kMinBufferDuration = 40'000'000;
// Buffering starts below 0.6 s, while SetBufferDuration stores no less than 4 s for ending it: the
// distance keeps the state from flipping with every packet.
constexpr int64_t kLowWaterMark = 6'000'000;

}  // namespace

int64_t __stdcall BufferingControl::GetBufferDuration() {
  return PlayerSettings::Get().GetBufferingDuration();
}

int64_t __stdcall BufferingControl::GetBufferedDuration() {
  base::AutoLock lock(buffering_lock_);
  return BufferedSpan();
}

STDMETHODIMP BufferingControl::SetBufferDuration(int64_t duration) {
  PlayerSettings::Get().SetBufferingDuration(std::max(duration, kMinBufferDuration));
  return duration < kMinBufferDuration ? E_INVALIDARG : S_OK;
}

STDMETHODIMP BufferingControl::SetListener(IBufferingEventListener* listener) {
  base::AutoLock lock(buffering_lock_);
  listener_ = listener;
  return S_OK;
}

void BufferingControl::UpdateBufferedStart(int64_t time) {
  {
    base::AutoLock lock(buffering_lock_);
    buffered_start_ = time;
  }
  // Outside the block above, because CheckBuffering takes the lock itself.
  CheckBuffering();
}

void BufferingControl::ResetBuffering() {
  base::AutoLock lock(buffering_lock_);
  if (listener_) listener_->OnBufferingFinished();
  buffered_start_ = buffered_end_ = 0;
  buffering_ = end_of_stream_ = false;
}

void BufferingControl::SetStartSeek(bool in_progress) {
  base::AutoLock lock(buffering_lock_);
  start_seek_ = in_progress;
}

void BufferingControl::UpdateBufferedEnd(int64_t time) {
  base::AutoLock lock(buffering_lock_);
  buffered_end_ = time;
  if (buffering_ && BufferedSpan() > GetBufferDuration()) FinishBuffering();
}

void BufferingControl::CheckBuffering() {
  base::AutoLock lock(buffering_lock_);
  if (!listener_ || buffering_ || end_of_stream_) return;
  int64_t buffered = BufferedSpan();
  // Right after a seek, what the container has queued is yet to be dispatched.
  if (const int64_t queued = GetQueuedDuration(); queued >= buffered_start_) {
    buffered = std::max(buffered, queued);
  }
  // 0.5 s left starts buffering at any time, 0.7 s only while start_seek_ is set.
  if (buffered >= kLowWaterMark && !start_seek_) return;
  buffering_ = true;
  listener_->OnBufferingStarted();
}

void BufferingControl::OnBufferFull() {
  base::AutoLock lock(buffering_lock_);
  if (buffering_) FinishBuffering();
}

void BufferingControl::OnEndOfStream() {
  base::AutoLock lock(buffering_lock_);
  end_of_stream_ = true;
  FinishBuffering();
}

int64_t BufferingControl::BufferedSpan() const {
  return SubtractTimes(buffered_end_, buffered_start_);
}

void BufferingControl::FinishBuffering() {
  buffering_ = false;
  if (listener_) listener_->OnBufferingFinished();
}

}  // namespace tarvo
