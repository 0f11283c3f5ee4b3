#pragma once

#include <dshow.h>

#include "base/com_ptr.h"

namespace tarvo {

// Makes the "VorbisDecodeFilter": Vorbis, with its headers in the format block, to 16-bit PCM.
ComPtr<IBaseFilter> CreateVorbisDecodeFilter();

}  // namespace tarvo
