#pragma once

#include <atomic>

#include "demux/splitter/base_splitter.h"

namespace tarvo {

// Splits MPEG audio into frames. Over a download, its index and duration grow as data arrives.
class MPEG123Splitter final : public BaseSplitter {
 public:
  static ComPtr<IBaseFilter> CreateInstance();
  MPEG123Splitter() : BaseSplitter("MPEG123Splitter") {}

  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP SetStrictDetection(BOOL strict) override;
  bool __stdcall IsStrictDetection() override { return strict_detection_; }

 private:
  std::unique_ptr<MediaContainer> CreateContainer(ReadAheadDurationSource read_ahead,
                                                  IAsyncReader* reader) override;
  HRESULT CreateOutputPins(const TrackList& tracks) override;
  bool OnIdle(MediaContainer& container) override { return container.UpdateIndex(); }
  // The estimate too, as it grows with the index.
  int64_t ReportedDuration(const MediaContainer& container) const override {
    return container.duration();
  }

  std::atomic<bool> strict_detection_ = true;
};

}  // namespace tarvo
