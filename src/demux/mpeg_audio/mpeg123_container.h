#pragma once

#include "demux/container/media_container.h"

namespace tarvo {

// A container for MPEG-1, 2 and 2.5 audio of layers I to III: one track, one packet for each frame.
std::unique_ptr<MediaContainer> CreateMPEG123Container(ReadAheadDurationSource duration_source,
                                                       ComPtr<ISourceStream> stream);

}  // namespace tarvo
