#pragma once

#include <cstdint>
#include <optional>

#include "trplayer/source_stream.h"

namespace tarvo {

// Moves past whatever taggers and download services are known to leave in front of MPEG audio, in
// any number and order: ID3v2 tags, "QMCI" blocks, zero bytes and a server's result line. Junk
// with nothing behind it stays. Returns the new position; empty when the stream failed.
std::optional<int64_t> SkipLeadingJunk(ISourceStream& stream);

}  // namespace tarvo
