#pragma once

#include <strmif.h>

#include "demux/container/media_container.h"

namespace tarvo {

// A container for Matroska files whose Cues come before the first cluster: their video and audio
// tracks, one packet for each frame. It reads through `reader`, which need offer no ISourceStream.
std::unique_ptr<MediaContainer> CreateMatroskaContainer(ReadAheadDurationSource duration_source,
                                                        ComPtr<IAsyncReader> reader);

}  // namespace tarvo
