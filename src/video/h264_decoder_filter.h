#pragma once

#include <dshow.h>

#include "base/com_ptr.h"

namespace tarvo {

// Makes the "H264DecodeFilter": H.264 in any of the usual subtypes to NV12, YV12 or YUY2 pictures,
// as far as the decoded-format record allows, or to I420 when a renderer asks for it.
//
// Decoding and delivery run on the upstream streaming thread. A picture whose time lies before the
// segment's start is decoded and dropped; at the end of the stream the pictures that the codec
// still holds are delivered. Damaged packets are concealed where the codec can, and skipped where
// it cannot.
ComPtr<IBaseFilter> CreateH264DecoderFilter();

}  // namespace tarvo
