/*
 * Answers seeking queries from atomic members and turns a positioning request into at most one
 * call of OnPositionsChanged. SetPositions only works out the new values; storing them is left to
 * that override. A negative stop position stands for the end of the stream, and the getters report
 * the duration in its place. The rate is merely kept and handed back here.
 */
#include "filter_base/media_seeking.h"

#include "core/media_time.h"

namespace tarvo {
namespace {

// The current position is not among these, in line with GetCurrentPosition, which is not
// implemented.
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                AM_SEEKING_CanGetDuration;

template <typename T, typename Value>
HRESULT Answer(T* out, const Value& value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

STDMETHODIMP MediaSeeking::GetCapabilities(DWORD* capabilities) {
  return Answer(capabilities, kCapabilities);
}

STDMETHODIMP MediaSeeking::CheckCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  if (*capabilities == 0 || *capabilities == kCapabilities) return S_OK;
  return *capabilities & kCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP MediaSeeking::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP MediaSeeking::GetTimeFormat(GUID* format) {
  return Answer(format, TIME_FORMAT_MEDIA_TIME);
}

STDMETHODIMP MediaSeeking::SetTimeFormat(const GUID* format) {
  // A null format also ends as E_INVALIDARG, since anything but S_OK is refused.
  return IsFormatSupported(format) == S_OK ? S_OK : E_INVALIDARG;
}

STDMETHODIMP MediaSeeking::GetDuration(LONGLONG* duration) { return Answer(duration, duration_); }

STDMETHODIMP MediaSeeking::GetStopPosition(LONGLONG* stop) {
  return Answer(stop, StopOrDuration());
}

STDMETHODIMP MediaSeeking::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                        DWORD stop_flags) {
  // The mask drops modifier bits and leaves only the positioning mode. Zero means that this
  // position is not to change, and its pointer may then be null.
  const DWORD current_mode = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_mode = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((current_mode && !current) || (stop_mode && !stop)) return E_POINTER;

  // Each atomic is read once, so the sums and the comparison below use the same values even if the
  // streaming thread moves on meanwhile.
  const int64_t old_current = current_position_;
  const int64_t old_stop = stop_position_;
  const bool absolute = current_mode == AM_SEEKING_AbsolutePositioning;
  int64_t new_current = old_current;
  // Any mode but absolute is an offset: with reading at 300, a value of 50 gives 350.
  if (current_mode) new_current = AddTimes(*current, absolute ? 0 : old_current);

  int64_t new_stop = old_stop;
  if (stop_mode == AM_SEEKING_AbsolutePositioning) new_stop = *stop;
  // An unset stop counts as the duration: with a duration of 1000, an offset of -100 gives 900.
  if (stop_mode == AM_SEEKING_RelativePositioning) new_stop = AddTimes(*stop, StopOrDuration());
  if (stop_mode == AM_SEEKING_IncrementalPositioning) new_stop = AddTimes(*stop, old_current);

  // An absolute target is always sought: that reading has got there says nothing about playback.
  if (absolute || new_current != old_current || new_stop != old_stop) {
    OnPositionsChanged(new_current, new_stop);
  }
  return S_OK;
}

STDMETHODIMP MediaSeeking::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = current_position_;
  if (stop) *stop = StopOrDuration();
  return S_OK;
}

STDMETHODIMP MediaSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  // What can be had reaches from zero to where reading has got. Unlike `earliest`, `latest` must
  // not be null.
  return Answer(latest, current_position_);
}

STDMETHODIMP MediaSeeking::SetRate(double rate) {
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(rate > 0)) return E_INVALIDARG;
  rate_ = rate;
  return S_OK;
}

STDMETHODIMP MediaSeeking::GetRate(double* rate) { return Answer(rate, rate_); }

STDMETHODIMP MediaSeeking::GetPreroll(LONGLONG* preroll) { return Answer(preroll, 0); }

int64_t MediaSeeking::StopOrDuration() const {
  // Read once, so that the value tested is the value returned. A stop of 0 is a real position and
  // does not fall back to the duration.
  const int64_t stop = stop_position_;
  return stop >= 0 ? stop : duration_.load();
}

}  // namespace tarvo
