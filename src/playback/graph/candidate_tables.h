// Which splitters and decoders a graph may use, and in which order they are tried.
#pragma once

#include "playback/graph/filter_candidates.h"

namespace tarvo {

TableCandidates SplitterCandidates();
TableCandidates VideoDecoderCandidates();
TableCandidates AudioDecoderCandidates();

}  // namespace tarvo
