// A DST encoder for tests: real prediction filters and probability tables, arithmetic-coded, with
// the choices that a decoder has to follow.
#pragma once

#include <cstdint>
#include <vector>

#include "support/dsd/dsd_audio.h"

namespace tarvo::test {

struct DstOptions {
  bool plain = false;         // A plain DSD frame inside the DST stream.
  int order = 32;             // Of each prediction filter, 1 to 128.
  bool coded_filters = true;  // Rice-coded coefficients, else as they are.
  bool coded_tables = true;
  int segments = 1;  // Filter segments per channel, 1 to 4; each segment has a filter of its own.
  bool own_table_segments = false;  // Tables segmented and mapped apart from the filters.
  bool half_probability = false;
  int method = -1;  // Of the coded coefficients and tables: 0 to 2, or -1 for the shortest.
};

// One frame of 1/75 second: `frame` holds audio.frame_bytes() bytes of `audio`'s layout.
std::vector<uint8_t> EncodeDstFrame(const uint8_t* frame, int channels, int rate,
                                    const DstOptions& options = {});
// Every whole frame of `audio`; options by frame number.
std::vector<std::vector<uint8_t>> EncodeDst(const DsdAudio& audio,
                                            const std::vector<DstOptions>& options = {{}});

}  // namespace tarvo::test
