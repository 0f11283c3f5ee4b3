#pragma once

#include <cstdint>

namespace tarvo {

// A byte of DSD that stands for silence: as many ones as zeros, alternating.
inline constexpr uint8_t kDsdSilence = 0xAA;

}  // namespace tarvo
