#pragma once

#include <cstdint>

#include "trplayer/media_info.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Where the host wants the answers; each may be null.
struct InstantMediaInfoOut {
  int64_t* duration = nullptr;
  int* bit_rate = nullptr;
  IWideStringReceiver* format_name = nullptr;
  int* track_count = nullptr;
  int* sample_rate = nullptr;
  int* channels = nullptr;
  int* bits_per_sample = nullptr;
  int* data_offset = nullptr;
  int* data_length = nullptr;
};

// Asks our own containers and then the codec library what `stream` holds, first strictly and then
// leniently. Runs on the caller's thread; no exception leaves it.
bool ReadInstantMediaInfo(ISourceStream* stream, const InstantMediaInfoOut& out);

}  // namespace tarvo
