/*
 * Gives bounds-checked access to a sample's memory and carries its timing over to another sample.
 * The spans are views into the sample, so the caller must hold the sample while using them.
 */
#include "filter_base/sample_data.h"

#include <algorithm>
#include <cstring>

namespace tarvo {

std::span<std::byte> SampleBuffer(IMediaSample* sample) {
  BYTE* bytes = nullptr;
  if (FAILED(sample->GetPointer(&bytes)) || !bytes) return {};
  return std::as_writable_bytes(std::span(bytes, std::max(sample->GetSize(), 0L)));
}

std::span<std::byte> SampleData(IMediaSample* sample) {
  const auto buffer = SampleBuffer(sample);
  // The reported length is held within the buffer: 5000 in a buffer of 4096 gives 4096, and a
  // negative one gives 0.
  return buffer.first(std::clamp<long>(sample->GetActualDataLength(), 0, buffer.size()));
}

HRESULT SetSampleData(IMediaSample* sample, std::span<const std::byte> data) {
  const auto buffer = SampleBuffer(sample);
  if (data.size() > buffer.size()) return VFW_E_BUFFER_OVERFLOW;
  // Not std::ranges::copy, which copies std::byte one at a time.
  if (!data.empty()) std::memcpy(buffer.data(), data.data(), data.size());
  return sample->SetActualDataLength(static_cast<long>(data.size()));
}

void CopySampleTiming(IMediaSample* from, IMediaSample* to) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const HRESULT timed = from->GetTime(&start, &stop);
  // GetTime can succeed without S_OK when there is a start but no stop, so the two are tested
  // differently.
  to->SetTime(SUCCEEDED(timed) ? &start : nullptr, timed == S_OK ? &stop : nullptr);
  if (from->GetMediaTime(&start, &stop) == S_OK) to->SetMediaTime(&start, &stop);
  // These getters answer no with S_FALSE, which SUCCEEDED would take for a yes.
  to->SetSyncPoint(from->IsSyncPoint() == S_OK);
  to->SetPreroll(from->IsPreroll() == S_OK);
  to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
}

}  // namespace tarvo
