#pragma once

#include <cstddef>
#include <span>

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// A stream over `bytes`, which are not copied and must outlive it.
ComPtr<ISourceStream> CreateMemoryStream(std::span<const std::byte> bytes);

}  // namespace tarvo
