/*
 * Holds recent sound in a ring buffer and hands the spectrum of what is being played to a
 * receiver. Append fills the buffer on the caller's thread, while Update copies a window out of it
 * on `thread_`. The lock covers the buffer, its format and the stats pointer, but neither the
 * analysis nor the receiver's call. Timer work is posted to the thread, so that `timer_` is
 * touched there only.
 */
#include "audio/asp/spectrum_monitor.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace tarvo {
namespace {

constexpr base::Milliseconds kUpdatePeriod{40};
constexpr unsigned kDefaultFullness = 10;
// A little more than the second that a renderer can have queued.
constexpr int kSpareFrames = 10;

// Copies to storage that lasts as long as the library and is overwritten 32 updates later.
std::span<const float> Publish(std::span<const float> magnitudes) {
  // All monitors share these slots. With one monitor updating every 40 ms, a slot lasts 32 x 40 =
  // 1280 ms.
  static std::array<std::array<float, Spectrum::kMaxMagnitudes>, 32> slots;
  static std::atomic<unsigned> next_slot;
  auto& slot = slots[next_slot++ % slots.size()];
  std::ranges::copy(magnitudes, slot.begin());
  return std::span(slot).first(magnitudes.size());
}

}  // namespace

SpectrumMonitor::SpectrumMonitor(Receiver receiver) : receiver_(std::move(receiver)) {}

// Posted tasks and the timer use `this`, so the thread stops before any member goes.
SpectrumMonitor::~SpectrumMonitor() { thread_.Stop(); }

void SpectrumMonitor::Enable(bool enable) {
  base::AutoLock hold(lock_);
  enabled_ = enable;
  recent_sound_.clear();
  if (!enable) {
    SetRunning(false);
  } else if (!thread_.IsRunning()) {
    thread_.Start();
    SetRunning(true);
  }
}

void SpectrumMonitor::SetRunning(bool running) {
  thread_.PostTask([this, running] {
    if (running) {
      timer_.Start(kUpdatePeriod, [this] { Update(); });
    } else {
      timer_.Stop();
    }
  });
}

void SpectrumMonitor::UpdateOnce() {
  thread_.PostTask([this] {
    if (!timer_.IsRunning()) Update();
  });
}

void SpectrumMonitor::SetRendererStats(ComPtr<IAMAudioRendererStats> stats) {
  base::AutoLock hold(lock_);
  // The old pointer ends up in the parameter, which outlives `hold`, so its release happens
  // outside the lock.
  std::swap(renderer_stats_, stats);
}

void SpectrumMonitor::Append(std::span<const std::byte> block, const PcmFormat& format) {
  base::AutoLock hold(lock_);
  if (!enabled_) return;
  if (format != format_) {
    format_ = format;
    recent_sound_.clear();
    // For 16-bit stereo at 44100 Hz this is 176400 + 40 bytes. Once full, the buffer drops its
    // oldest bytes as new ones arrive.
    recent_sound_.set_capacity(format.bytes_per_second() + kSpareFrames * format.frame_bytes());
  }
  recent_sound_.insert(recent_sound_.end(), block.begin(), block.end());
}

void SpectrumMonitor::Clear() {
  base::AutoLock hold(lock_);
  recent_sound_.clear();
}

void SpectrumMonitor::Update() {
  // Asked before the lock is taken, because QueryFullness takes it too.
  const int64_t fullness = QueryFullness();
  PcmFormat format;
  {
    base::AutoLock hold(lock_);
    format = format_;
    const int64_t queued_frames = format.sample_rate * fullness / 100;
    const int64_t queued_bytes = queued_frames * format.frame_bytes();
    // Also ends the update when nothing has been appended. The spare frames let a fullness of 100
    // pass this test.
    if (queued_bytes >= std::ssize(recent_sound_)) return;
    // What is heard now is the oldest part of what the renderer has queued.
    const auto playing = recent_sound_.end() - queued_bytes;
    // At 44100 Hz and 10 percent, 4410 frames are queued and the oldest 4096 of them are taken.
    const int64_t frames = std::min<int64_t>(queued_frames, Spectrum::kMaxFrames);
    block_.assign(playing, playing + frames * format.frame_bytes());
  }
  spectrum_.Process(block_, format);
  receiver_(Publish(spectrum_.magnitudes()));
}

unsigned SpectrumMonitor::QueryFullness() {
  ComPtr<IAMAudioRendererStats> stats;
  {
    base::AutoLock hold(lock_);
    // A reference of its own keeps the object alive during the call below, which runs without the
    // lock and so cannot hold up Append.
    stats = renderer_stats_;
  }
  DWORD fullness = 0, unused = 0;
  const bool known = stats && stats->GetStatParam(AM_AUDREND_STAT_PARAM_BUFFERFULLNESS, &fullness,
                                                  &unused) == S_OK;
  return known ? fullness : kDefaultFullness;
}

}  // namespace tarvo
