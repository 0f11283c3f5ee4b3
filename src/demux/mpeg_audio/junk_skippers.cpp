#include "demux/mpeg_audio/junk_skippers.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/byte_reader.h"
#include "sources/stream_io.h"

namespace tarvo {
namespace {

// Each skipper reads on from the stream's position and returns the size of the junk that it finds
// there, or 0. It leaves the position anywhere.
using Skipper = int64_t (*)(ISourceStream&);

// Reads no further than the first difference, so as not to wait for data that nobody needs.
bool ReadsAs(ISourceStream& stream, std::string_view text) {
  return std::ranges::all_of(text, [&](char expected) {
    std::byte actual[1];
    return ReadExactly(stream, actual) && actual[0] == static_cast<std::byte>(expected);
  });
}

int64_t SkipID3v2Tag(ISourceStream& stream) {
  constexpr int64_t kHeaderSize = 10;
  std::array<std::byte, 7> rest;  // Version, revision, flags, and the size in groups of 7 bits.
  if (!ReadsAs(stream, "ID3") || !ReadExactly(stream, rest)) return 0;
  int64_t size = 0;
  for (const std::byte group : std::span(rest).last<4>()) {
    if (group >= std::byte{0x80}) return 0;
    size = size * 128 + std::to_integer<int>(group);
  }
  return kHeaderSize + size;
}

int64_t SkipQMCIBlock(ISourceStream& stream) {
  constexpr int64_t kHeaderSize = 5;
  std::byte size[1];
  if (!ReadsAs(stream, "QMCI") || !ReadExactly(stream, size)) return 0;
  return kHeaderSize + std::to_integer<int>(size[0]);
}

int64_t SkipZeroPadding(ISourceStream& stream) {
  std::array<std::byte, 4> word;
  for (int64_t size = 0; ReadExactly(stream, word); size += std::ssize(word)) {
    const auto data = std::ranges::find_if(word, [](std::byte b) { return b != std::byte{0}; });
    if (data != word.end()) return size + (data - word.begin());
  }
  return 0;
}

int64_t SkipResultText(ISourceStream& stream) {
  constexpr std::string_view kText = "<RESULT>0</RESULT>\r\n";
  return ReadsAs(stream, kText) ? std::ssize(kText) : 0;
}

// An APEv2 tag that comes first has a header: "APETAGEX", its version, and the size of the rest.
int64_t SkipApeTagHeader(ISourceStream& stream) {
  constexpr int64_t kHeaderSize = 32;
  std::array<std::byte, 8> version_and_size;
  if (!ReadsAs(stream, "APETAGEX") || !ReadExactly(stream, version_and_size)) return 0;
  return kHeaderSize + ByteReader(std::span(version_and_size).last<4>()).U32LE();
}

constexpr Skipper kSkippers[] = {SkipID3v2Tag, SkipQMCIBlock, SkipZeroPadding, SkipResultText,
                                 SkipApeTagHeader};

}  // namespace

std::optional<int64_t> SkipLeadingJunk(ISourceStream& stream) {
  std::optional<int64_t> position = StreamPosition(stream);
  for (size_t next = 0; position && next < std::size(kSkippers);) {
    const int64_t size = kSkippers[next++](stream);
    if (size > 0 && StreamLength(stream).value_or(0) - *position > size) {
      *position += size;
      next = 0;
    }
    if (!SeekWaiting(stream, *position)) return std::nullopt;
  }
  return position;
}

}  // namespace tarvo
