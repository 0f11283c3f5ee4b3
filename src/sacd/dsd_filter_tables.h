// The coefficients of the DSD-to-PCM filters. The source file is written by
// tools/design_dsd_filters.py; edit the design there.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo {

// First stages, at the DSD rate. Each sums to about 2^28.
extern const std::array<int32_t, 80> kDsdFirstStageShort;
extern const std::array<int32_t, 160> kDsdFirstStageLong;
// Half-band stages: the centre is 2^30, the sum about 2^31.
extern const std::array<int32_t, 27> kDsdHalfBandShort;
extern const std::array<int32_t, 151> kDsdHalfBandLong;

}  // namespace tarvo
