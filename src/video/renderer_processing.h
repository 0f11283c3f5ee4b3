// Choosing how a connected video renderer processes the picture: the video processor of the
// enhanced renderer, or the deinterlacing of the mixing renderer 9.
#pragma once

#include <dshow.h>

#include <span>

namespace tarvo {

// Once the renderer has connected: the video processor of the enhanced renderer, hardware first,
// or the deinterlacing of the mixing renderer 9, line replication first. Informative only.
HRESULT ConfigureRendererVideoProcessing(IBaseFilter* renderer);

// The order in which the enhanced renderer's processor modes are tried: by their device
// capabilities, hardware (1) before emulated (2) before software (4).
struct ProcessorModeCaps {
  GUID mode;
  unsigned device_caps;
};
void SortProcessorModes(std::span<ProcessorModeCaps> modes);

// 10,000,000 / frame duration as a reduced fraction; {0, 0} for no duration.
struct Fraction {
  unsigned numerator = 0;
  unsigned denominator = 0;
  bool operator==(const Fraction&) const = default;
};
Fraction FrameRateOf(REFERENCE_TIME frame_duration);

}  // namespace tarvo
