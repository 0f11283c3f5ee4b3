#pragma once

#include <string>

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Opens a local file, which others may go on writing, as a stream. Null when it cannot be opened.
ComPtr<ISourceStream> OpenFileStream(const std::wstring& path);

}  // namespace tarvo
