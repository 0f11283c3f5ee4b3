#pragma once

#include <dshow.h>

#include <atomic>
#include <cstdint>

namespace tarvo {

// A splitter's IMediaSeeking, in media time (100 ns) only. Called on any thread.
class MediaSeeking : public IMediaSeeking {
 public:
  static constexpr const IID& kIid = IID_IMediaSeeking;

  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                            DWORD stop_flags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

 protected:
  ~MediaSeeking() = default;

  // The stream is to go on from `position` to `stop`, which is negative for "the end". The
  // implementation stores both, at a moment when its running stream can no longer see them.
  virtual void OnPositionsChanged(int64_t position, int64_t stop) = 0;

  int64_t StopOrDuration() const;

  std::atomic<int64_t> duration_ = 0;
  std::atomic<int64_t> start_position_ = 0;
  std::atomic<int64_t> stop_position_ = -1;
  // The start of the packet read last: seconds ahead of what is being played.
  std::atomic<int64_t> current_position_ = 0;

 private:
  std::atomic<double> rate_ = 1.0;
};

}  // namespace tarvo
