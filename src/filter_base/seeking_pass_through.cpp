/*
 * Lets a downstream caller seek the stream through this object by passing each IMediaSeeking
 * method to Forward. Forward finds the upstream pin anew for each call, so a changed connection
 * takes effect at once and no seeking state is kept here. The upstream result comes back
 * unchanged, including success codes such as S_FALSE.
 */
#include "filter_base/seeking_pass_through.h"

namespace tarvo::base_classes_port {

// `input` is kept without a reference, so it must live as long as this object.
SeekingPassThrough::SeekingPassThrough(IUnknown* outer, IPin* input)
    : Unknown(outer), input_(input) {}

// `method` is a pointer to an interface member, so the call dispatches to the upstream object's
// own implementation. Arguments are passed on as they are, and results are written straight into
// the caller's variables.
template <typename Method, typename... Args>
HRESULT SeekingPassThrough::Forward(Method method, Args... args) {
  ComPtr<IPin> upstream;
  input_->ConnectedTo(&upstream);
  // The ComPtr holds the upstream interface for the length of the call.
  const auto seeking = upstream.As<IMediaSeeking>();
  return seeking ? (seeking.get()->*method)(args...) : E_NOTIMPL;
}

HRESULT SeekingPassThrough::GetCapabilities(DWORD* capabilities) {
  return Forward(&IMediaSeeking::GetCapabilities, capabilities);
}

// The mask works both ways: the caller's wishes go up and what upstream can do comes back in the
// same variable.
HRESULT SeekingPassThrough::CheckCapabilities(DWORD* capabilities) {
  return Forward(&IMediaSeeking::CheckCapabilities, capabilities);
}

HRESULT SeekingPassThrough::IsFormatSupported(const GUID* format) {
  return Forward(&IMediaSeeking::IsFormatSupported, format);
}

HRESULT SeekingPassThrough::QueryPreferredFormat(GUID* format) {
  return Forward(&IMediaSeeking::QueryPreferredFormat, format);
}

HRESULT SeekingPassThrough::GetTimeFormat(GUID* format) {
  return Forward(&IMediaSeeking::GetTimeFormat, format);
}

HRESULT SeekingPassThrough::IsUsingTimeFormat(const GUID* format) {
  return Forward(&IMediaSeeking::IsUsingTimeFormat, format);
}

// This changes the upstream object itself, and so the units of later position calls.
HRESULT SeekingPassThrough::SetTimeFormat(const GUID* format) {
  return Forward(&IMediaSeeking::SetTimeFormat, format);
}

HRESULT SeekingPassThrough::GetDuration(LONGLONG* duration) {
  return Forward(&IMediaSeeking::GetDuration, duration);
}

HRESULT SeekingPassThrough::GetStopPosition(LONGLONG* stop) {
  return Forward(&IMediaSeeking::GetStopPosition, stop);
}

// The position is the upstream one, with no correction for data on its way through the filter.
HRESULT SeekingPassThrough::GetCurrentPosition(LONGLONG* current) {
  return Forward(&IMediaSeeking::GetCurrentPosition, current);
}

HRESULT SeekingPassThrough::ConvertTimeFormat(LONGLONG* target, const GUID* target_format,
                                              LONGLONG source, const GUID* source_format) {
  return Forward(&IMediaSeeking::ConvertTimeFormat, target, target_format, source, source_format);
}

// The flags say how upstream is to read `current` and `stop`, and whether it writes the resulting
// times back through them.
HRESULT SeekingPassThrough::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                         DWORD stop_flags) {
  return Forward(&IMediaSeeking::SetPositions, current, current_flags, stop, stop_flags);
}

HRESULT SeekingPassThrough::GetPositions(LONGLONG* current, LONGLONG* stop) {
  return Forward(&IMediaSeeking::GetPositions, current, stop);
}

HRESULT SeekingPassThrough::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  return Forward(&IMediaSeeking::GetAvailable, earliest, latest);
}

HRESULT SeekingPassThrough::SetRate(double rate) { return Forward(&IMediaSeeking::SetRate, rate); }

HRESULT SeekingPassThrough::GetRate(double* rate) { return Forward(&IMediaSeeking::GetRate, rate); }

HRESULT SeekingPassThrough::GetPreroll(LONGLONG* preroll) {
  return Forward(&IMediaSeeking::GetPreroll, preroll);
}

}  // namespace tarvo::base_classes_port
