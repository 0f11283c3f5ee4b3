/*
 * Declares the sample that carries a borrowed buffer between filters, along with the description
 * that travels with it. A new sample starts with no flags set and its data length equal to the
 * whole buffer.
 */
#pragma once

#include <dshow.h>

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "base/com_ptr.h"
#include "core/unknown.h"
#include "filter_base/media_type.h"
#include "filter_base/mem_allocator.h"

namespace tarvo::base_classes_port {

// One loan of a MemAllocator's buffer, with its times and flags. Used by one thread at a time.
class MediaSample : public Unknown<IMediaSample2> {
 public:
  // `buffer` must come from `allocator`, which is handed its start address again at the end.
  MediaSample(MemAllocator* allocator, std::span<std::byte> buffer);
  ~MediaSample() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;

  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(long) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL on) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL on) override;
  STDMETHODIMP_(long) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(long length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL on) override;
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override;
  STDMETHODIMP SetProperties(DWORD size, const BYTE* properties) override;

 private:
  HRESULT TestFlag(DWORD flag) const;
  // Gives S_OK whatever the flag, so that setters can return its result directly.
  HRESULT SetFlag(DWORD flag, bool on);

  // Keeps the allocator alive for as long as a sample is out.
  const ComPtr<MemAllocator> allocator_;
  // pbBuffer and cbBuffer stay fixed after construction.
  AM_SAMPLE2_PROPERTIES properties_ = {};
  // Counts only while `properties_.pMediaType` points to it.
  MediaType type_;
  // Start and stop; empty until SetMediaTime gives them.
  std::optional<std::pair<LONGLONG, LONGLONG>> media_time_;
};

}  // namespace tarvo::base_classes_port
