/*
 * Takes rate, channel count and sample width from a wave format and accepts them if the byte rate
 * they give is within range.
 */
#include "audio/pcm_format.h"

#include "filter_base/media_type.h"

namespace tarvo {

std::optional<PcmFormat> PcmFormat::FromMediaType(const MediaType& type) {
  constexpr int64_t kMaxBytesPerSecond = 1 << 28;  // Buffers are sized from it.
  const WAVEFORMATEX* wave = type.wave_format();
  if (!wave || wave->wBitsPerSample % 8 != 0) return std::nullopt;
  const PcmFormat format{.sample_rate = static_cast<int>(wave->nSamplesPerSec),
                         .channels = wave->nChannels,
                         .bits = wave->wBitsPerSample};
  // A rate above INT_MAX turns negative in the cast and is refused here along with the zeros.
  if (format.bytes_per_second() <= 0 || format.bytes_per_second() > kMaxBytesPerSecond)
    return std::nullopt;
  return format;
}

}  // namespace tarvo
