#pragma once

#include <dshow.h>

#include <boost/circular_buffer.hpp>
#include <functional>
#include <span>
#include <vector>

#include "audio/asp/spectrum.h"
#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/timer.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {

// Keeps the last second of processed sound and, every 40 ms on the thread "ASPManager", analyses
// the part that the renderer is playing. Any thread may call it.
class SpectrumMonitor {
 public:
  // The magnitudes lie in static storage, because a host may read them from a posted message long
  // after the call.
  using Receiver = std::function<void(std::span<const float> magnitudes)>;

  explicit SpectrumMonitor(Receiver receiver);
  ~SpectrumMonitor();

  // The first enabling starts the thread and the timer. After a later one the timer waits for
  // SetRunning.
  void Enable(bool enable);
  // Starts or stops the timer, once the thread exists.
  void SetRunning(bool running);
  // Analyses once unless the timer runs.
  void UpdateOnce();

  // Tells how much sound the renderer has queued; may be null.
  void SetRendererStats(ComPtr<IAMAudioRendererStats> stats);
  void Append(std::span<const std::byte> block, const PcmFormat& format);
  void Clear();

 private:
  void Update();
  // The percentage of the renderer's one-second buffer that is filled.
  unsigned QueryFullness();

  const Receiver receiver_;

  base::Lock lock_;
  bool enabled_ = false;
  PcmFormat format_;
  boost::circular_buffer<std::byte> recent_sound_;
  ComPtr<IAMAudioRendererStats> renderer_stats_;

  // Used on `thread_` only.
  Spectrum spectrum_;
  std::vector<std::byte> block_;
  base::RepeatingTimer timer_;

  SETranslatedThread thread_{"ASPManager"};
};

}  // namespace tarvo
