#pragma once

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// A stream, with ISourceStreamBuffering, over a download that the host runs. Its reads wait until
// the host has the data.
ComPtr<ISourceStream> CreateDownloadStream(ComPtr<IHostDownload> download);

}  // namespace tarvo
