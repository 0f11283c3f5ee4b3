#pragma once

#include <cstdint>

#include "base/lock.h"
#include "demux/splitter/splitter_interfaces.h"

namespace tarvo {

// Follows how much of a splitter's reference track has been read and not yet delivered, and tells
// the listener when that runs low and when it has recovered. Times count 100 ns from the start of
// the segment. Any thread.
class BufferingControl : public IBufferingControl {
 public:
  static constexpr int64_t kPreroll = 10'000'000;

  int64_t __stdcall GetBufferDuration() override;
  int64_t __stdcall GetBufferedDuration() override;
  int64_t __stdcall GetTotalDuration() override { return GetMediaDuration(); }
  int64_t __stdcall GetPreroll() override { return kPreroll; }
  STDMETHODIMP SetBufferDuration(int64_t duration) override;
  STDMETHODIMP SetListener(IBufferingEventListener* listener) override;
  STDMETHODIMP SetPreroll(int64_t preroll) override { return preroll < 0 ? E_INVALIDARG : S_OK; }

  // A sample that stops at `time` is being delivered.
  void UpdateBufferedStart(int64_t time);

 protected:
  ~BufferingControl() = default;

  // How far the container has read ahead on its own, and its duration; 0 without a container.
  virtual int64_t GetQueuedDuration() = 0;
  virtual int64_t GetMediaDuration() = 0;

  // A start or a seek begins.
  void ResetBuffering();
  // While this is on, any wait for data starts buffering.
  void SetStartSeek(bool in_progress);
  // A packet that stops at `time` has been read.
  void UpdateBufferedEnd(int64_t time);
  // Starts buffering when too little is left.
  void CheckBuffering();
  // The splitter holds all it may, even if little of that belongs to the reference track.
  void OnBufferFull();
  void OnEndOfStream();

 private:
  // These two are called with the lock held.
  int64_t BufferedSpan() const;
  void FinishBuffering();

  base::Lock buffering_lock_;  // Also held over the listener's calls, which keeps them in order.
  IBufferingEventListener* listener_ = nullptr;
  int64_t buffered_start_ = 0;
  int64_t buffered_end_ = 0;
  bool buffering_ = false;
  bool end_of_stream_ = false;
  bool start_seek_ = false;
};

}  // namespace tarvo
