#pragma once

#include "demux/container/media_container.h"

namespace tarvo {

// A container for RIFF WAVE files: one track, one packet for each block (50 ms of PCM).
std::unique_ptr<MediaContainer> CreateWaveContainer(ReadAheadDurationSource duration_source,
                                                    ComPtr<ISourceStream> stream);

}  // namespace tarvo
