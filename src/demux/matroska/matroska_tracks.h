#pragma once

#include "demux/container/track.h"
#include "demux/matroska/ebml_reader.h"

namespace tarvo {

// The enabled video and audio tracks of a Tracks element, in order and with their media types.
TrackList ReadMatroskaTracks(EbmlReader& reader, const EbmlNode& tracks);

// Null when there is none of that number.
const Track* FindTrack(const TrackList& tracks, int32_t number);

}  // namespace tarvo
