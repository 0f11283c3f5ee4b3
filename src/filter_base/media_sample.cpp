/*
 * Implements a sample over a buffer lent by an allocator. Nearly all of its state sits in one
 * AM_SAMPLE2_PROPERTIES record, shared by the single getters and setters and by the bulk
 * GetProperties and SetProperties. Flag bits in that record tell whether a time, a stop time or a
 * type change is present, so setters update the value and its flag together.
 */
#include "filter_base/media_sample.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace tarvo::base_classes_port {

MediaSample::MediaSample(MemAllocator* allocator, std::span<std::byte> buffer)
    : allocator_(allocator) {
  properties_.cbData = sizeof(properties_);
  properties_.dwStreamId = AM_STREAM_MEDIA;
  properties_.pbBuffer = reinterpret_cast<BYTE*>(buffer.data());
  properties_.cbBuffer = properties_.lActual = static_cast<long>(buffer.size());
}

// The body runs before `allocator_` is released, so the allocator is still there to take the
// buffer.
MediaSample::~MediaSample() {
  allocator_->TakeBack(reinterpret_cast<std::byte*>(properties_.pbBuffer));
}

HRESULT MediaSample::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out && iid == IID_IMediaSample) return ReturnInterface<IMediaSample>(this, out);
  return Unknown::NonDelegatingQueryInterface(iid, out);
}

// Both results are success codes, so callers must compare with S_OK and not use SUCCEEDED.
HRESULT MediaSample::TestFlag(DWORD flag) const {
  return properties_.dwSampleFlags & flag ? S_OK : S_FALSE;
}

HRESULT MediaSample::SetFlag(DWORD flag, bool on) {
  properties_.dwSampleFlags = (properties_.dwSampleFlags & ~flag) | (on ? flag : 0);
  return S_OK;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = properties_.pbBuffer;
  return S_OK;
}

long MediaSample::GetSize() { return properties_.cbBuffer; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (TestFlag(AM_SAMPLE_TIMEVALID) != S_OK) return VFW_E_SAMPLE_TIME_NOT_SET;
  // A sample with only a start gets a stop one unit later: a start of 500 is reported as 500 to
  // 501, with VFW_S_NO_STOP_TIME.
  const bool has_stop = TestFlag(AM_SAMPLE_STOPVALID) == S_OK;
  *start = properties_.tStart;
  *stop = has_stop ? properties_.tStop : properties_.tStart + 1;
  return has_stop ? S_OK : VFW_S_NO_STOP_TIME;
}

// A null start clears both flags, even when a stop is given: a stop alone never counts as valid.
HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (start) properties_.tStart = *start;
  if (stop) properties_.tStop = *stop;
  SetFlag(AM_SAMPLE_TIMEVALID, start);
  return SetFlag(AM_SAMPLE_STOPVALID, start && stop);
}

HRESULT MediaSample::IsSyncPoint() { return TestFlag(AM_SAMPLE_SPLICEPOINT); }

HRESULT MediaSample::SetSyncPoint(BOOL on) { return SetFlag(AM_SAMPLE_SPLICEPOINT, on); }

HRESULT MediaSample::IsPreroll() { return TestFlag(AM_SAMPLE_PREROLL); }

HRESULT MediaSample::SetPreroll(BOOL on) { return SetFlag(AM_SAMPLE_PREROLL, on); }

HRESULT MediaSample::IsDiscontinuity() { return TestFlag(AM_SAMPLE_DATADISCONTINUITY); }

HRESULT MediaSample::SetDiscontinuity(BOOL on) { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, on); }

long MediaSample::GetActualDataLength() { return properties_.lActual; }

HRESULT MediaSample::SetActualDataLength(long length) {
  if (length < 0 || length > properties_.cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  properties_.lActual = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = properties_.pMediaType ? type_.AllocateCopy() : nullptr;
  return *type ? S_OK : S_FALSE;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  // The copy is made before the old type is dropped, so `type` may be the pointer that
  // GetProperties gave out.
  type_ = type ? MediaType(*type) : MediaType();
  properties_.pMediaType = type ? &type_ : nullptr;
  return SetFlag(AM_SAMPLE_TYPECHANGED, type);
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!media_time_) return VFW_E_MEDIA_TIME_NOT_SET;
  std::tie(*start, *stop) = *media_time_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
  // Checked before the reset, so a refused call keeps the old times.
  if (start && !stop) return E_POINTER;
  media_time_.reset();
  if (start) media_time_.emplace(*start, *stop);
  return S_OK;
}

HRESULT MediaSample::GetProperties(DWORD size, BYTE* properties) {
  if (size == 0) return S_OK;
  if (!properties) return E_POINTER;
  AM_SAMPLE2_PROPERTIES copy = properties_;
  // Tells the caller how many bytes were filled in. The copied pMediaType still points into this
  // sample and is not the caller's to free.
  copy.cbData = std::min<DWORD>(size, sizeof(copy));
  std::memcpy(properties, &copy, copy.cbData);
  return S_OK;
}

HRESULT MediaSample::SetProperties(DWORD size, const BYTE* properties) {
  if (size == 0) return S_OK;
  if (!properties) return E_POINTER;
  // The caller may give only the front of the record.
  AM_SAMPLE2_PROPERTIES wanted = properties_;
  std::memcpy(&wanted, properties, std::min<size_t>(size, sizeof(wanted)));
  // A null pointer or a zero size means "unchanged". Another buffer is refused, since the
  // destructor must give back the one that was lent. Nothing has been stored yet, so a refusal
  // leaves the sample as it was.
  if ((wanted.pbBuffer && wanted.pbBuffer != properties_.pbBuffer) ||
      (wanted.cbBuffer && wanted.cbBuffer != properties_.cbBuffer) || wanted.lActual < 0 ||
      wanted.lActual > properties_.cbBuffer) {
    return E_INVALIDARG;
  }
  wanted.cbData = properties_.cbData;
  wanted.pbBuffer = properties_.pbBuffer;
  wanted.cbBuffer = properties_.cbBuffer;
  properties_ = wanted;
  // Comes after the assignment, because `properties_` now holds the caller's pMediaType; this
  // replaces it with the sample's own copy, or with null when the flag is not set.
  return SetMediaType(wanted.dwSampleFlags & AM_SAMPLE_TYPECHANGED ? wanted.pMediaType : nullptr);
}

}  // namespace tarvo::base_classes_port
