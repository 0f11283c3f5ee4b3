#pragma once

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Forwards to `inner`, of whose other interfaces only ISuperCDStream shows through: a host's stream
// is always played as if it were complete.
ComPtr<ISourceStream> WrapSourceStream(ComPtr<ISourceStream> inner);

}  // namespace tarvo
