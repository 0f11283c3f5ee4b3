#pragma once

#include "demux/container/media_container.h"

namespace tarvo {

// The container of every SACD or DSD source: a disc or disc image behind an ISuperCDStream, or a
// DSDIFF or DSF file behind any stream. One track of 32-bit float PCM at 44,100 Hz.
std::unique_ptr<MediaContainer> CreateSuperCDContainer(ReadAheadDurationSource duration_source,
                                                       ComPtr<ISourceStream> stream);

}  // namespace tarvo
