#pragma once

#include "trplayer/source_stream.h"

namespace tarvo {

enum class SacdMediaKind : int { kNone = 0, kDisc = 1, kDsdiff = 2, kDsf = 3 };

// The bytes of a Super Audio CD, from a drive or an image, together with the track to play.
struct ISuperCDStream : ISourceStream {
  static constexpr IID kIid = {
      0x0CA713F4, 0x9759, 0x4161, {0x97, 0x3E, 0x9A, 0xD0, 0xC3, 0x15, 0x63, 0x78}};

  // Counts from 0 through the two-channel area and on through the multichannel area.
  virtual int __stdcall GetTrackIndex() = 0;
  virtual SacdMediaKind __stdcall GetMediaKind() = 0;
};

}  // namespace tarvo
