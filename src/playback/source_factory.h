// Makes the source filter of a graph over the stream that suits what is to be opened. Each function
// clears `filter` first, and answers E_POINTER when that is null.
#pragma once

#include <strmif.h>

#include <string>

#include "trplayer/source_stream.h"

namespace tarvo {

// `path` names a file, a track of an audio CD or a Super Audio CD; whatever does not exist in the
// file system is taken for a URL. E_FAIL when it exists and cannot be opened.
HRESULT CreateMediaSource(const std::wstring& path, IBaseFilter** filter);

HRESULT CreateMediaSourceFromDownload(IHostDownload* download, IBaseFilter** filter);

HRESULT CreateMediaSourceFromStream(ISourceStream* stream, IBaseFilter** filter);

}  // namespace tarvo
