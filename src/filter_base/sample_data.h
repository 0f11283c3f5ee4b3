#pragma once

#include <dshow.h>

#include <cstddef>
#include <span>

namespace tarvo {

// A sample's whole buffer, and the valid bytes at its front. Empty when it has no buffer.
std::span<std::byte> SampleBuffer(IMediaSample* sample);
std::span<std::byte> SampleData(IMediaSample* sample);

// Copies `data` in and sets the length; VFW_E_BUFFER_OVERFLOW when it does not fit.
HRESULT SetSampleData(IMediaSample* sample, std::span<const std::byte> data);

// Copies times, media times and the sync-point, preroll and discontinuity flags.
void CopySampleTiming(IMediaSample* from, IMediaSample* to);

}  // namespace tarvo
