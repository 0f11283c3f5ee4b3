// What every reader of an ISourceStream needs. The stream may be the host's, so nothing here trusts
// more than its results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "trplayer/source_stream.h"

namespace tarvo {

// Reads as much of `out` as the stream gives and returns how much that was.
size_t ReadUpTo(ISourceStream& stream, std::span<std::byte> out);

// True only when all of `out` was filled.
bool ReadExactly(ISourceStream& stream, std::span<std::byte> out);

// Seeks; where a stream that is still downloading refuses a position ahead of its data, reads up to
// it instead, which waits for the download and ends on an abort.
bool SeekWaiting(ISourceStream& stream, int64_t position);

// Empty when the stream fails to answer, or answers with a negative number.
std::optional<int64_t> StreamLength(ISourceStream& stream);
std::optional<int64_t> StreamPosition(ISourceStream& stream);

}  // namespace tarvo
