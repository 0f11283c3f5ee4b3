// FFmpeg reads through one of these: the splitter's upstream pin, or a stream that a caller handed
// in. FFmpeg itself opens no file or URL.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>

#include "base/com_ptr.h"
#include "core/media_time.h"
#include "trplayer/source_stream.h"

struct IAsyncReader;

namespace tarvo::codecs {

// The kernel's 100 ns, as FFmpeg counts time.
inline constexpr AVRational kUnits = {1, static_cast<int>(kUnitsPerSecond)};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Like read(2): bytes read, 0 at the end, or a negative AVERROR.
  virtual int Read(int64_t position, uint8_t* buffer, int size) = 0;
  // Total length, or a negative AVERROR when it is not known.
  virtual int64_t Length() = 0;
  // Until this is called, a source that is still downloading ends where its data does, so that
  // recognising the format never waits for the network. Reading the container's header does.
  virtual void EndOpening() {}
  // Lets go of what it reads; later reads fail.
  virtual void Close() = 0;
};

std::unique_ptr<ByteSource> MakeReaderSource(IAsyncReader* reader);
std::unique_ptr<ByteSource> MakeStreamSource(ISourceStream* stream);

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// The source that `context`, made by OpenContainer, reads.
ByteSource& SourceOf(const AVFormatContext& context);

// An opened container with its stream information read, or null when FFmpeg knows no format in
// it. `strict` asks for a sure detection. WAVE and DSD files are left to the kernel.
FormatContextPtr OpenContainer(std::unique_ptr<ByteSource> source, bool strict);

// What an opened container holds from `origin` on, the time of its first stamp in 100 ns, which
// plays at 0; 0 when FFmpeg does not know.
int64_t LengthFrom(const AVFormatContext& context, int64_t origin);

}  // namespace tarvo::codecs
