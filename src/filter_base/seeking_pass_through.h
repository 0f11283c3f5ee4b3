#pragma once

#include <dshow.h>

#include "core/unknown.h"

namespace tarvo::base_classes_port {

// An IMediaSeeking that forwards every call to the pin connected to `input`, and answers E_NOTIMPL
// when there is none or it cannot seek. A member of `outer`, the pin or filter that hands it out.
class SeekingPassThrough : public Unknown<IMediaSeeking> {
 public:
  SeekingPassThrough(IUnknown* outer, IPin* input);
  ~SeekingPassThrough() override = default;

  STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                                 const GUID* source_format) override;
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                            DWORD stop_flags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override;
  STDMETHODIMP GetRate(double* rate) override;
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

 private:
  template <typename Method, typename... Args>
  HRESULT Forward(Method method, Args... args);

  IPin* const input_;
};

}  // namespace tarvo::base_classes_port
