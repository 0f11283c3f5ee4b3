#include "sources/stream_io.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/com_ptr.h"

namespace tarvo {
namespace {

constexpr size_t kMaxRead = std::numeric_limits<int32_t>::max();

bool IsDownloading(ISourceStream& stream) {
  return base::Query<ISourceStreamBuffering>(&stream) != nullptr;
}

}  // namespace

size_t ReadUpTo(ISourceStream& stream, std::span<std::byte> out) {
  if (out.empty()) return 0;
  uint32_t count = 0;
  stream.Read(out.data(), static_cast<int32_t>(std::min(out.size(), kMaxRead)), &count);
  return count <= out.size() ? count : 0;
}

bool ReadExactly(ISourceStream& stream, std::span<std::byte> out) {
  if (out.empty()) return true;
  uint32_t count = 0;
  return out.size() <= kMaxRead &&
         stream.Read(out.data(), static_cast<int32_t>(out.size()), &count) == S_OK &&
         count == out.size();
}

bool SeekWaiting(ISourceStream& stream, int64_t position) {
  if (SUCCEEDED(stream.Seek(position))) return true;

  const std::optional<int64_t> current = StreamPosition(stream);
  if (!current || position < *current || position > StreamLength(stream).value_or(0) ||
      !IsDownloading(stream)) {
    return false;
  }
  std::array<std::byte, 8192> skipped;
  for (int64_t left = position - *current; left > 0; left -= std::ssize(skipped)) {
    const auto count = static_cast<size_t>(std::min<int64_t>(left, skipped.size()));
    if (!ReadExactly(stream, std::span(skipped).first(count))) return false;
  }
  return true;
}

std::optional<int64_t> StreamLength(ISourceStream& stream) {
  int64_t length = 0;
  if (FAILED(stream.GetLength(&length)) || length < 0) return std::nullopt;
  return length;
}

std::optional<int64_t> StreamPosition(ISourceStream& stream) {
  int64_t position = 0;
  if (FAILED(stream.GetPosition(&position)) || position < 0) return std::nullopt;
  return position;
}

}  // namespace tarvo
