#pragma once

#include <dshow.h>

#include "base/com_ptr.h"

namespace tarvo {

// Makes the "MP3Decoder" filter: MPEG audio of layers I to III to 16-bit PCM.
ComPtr<IBaseFilter> CreateMP3DecoderFilter();

}  // namespace tarvo
