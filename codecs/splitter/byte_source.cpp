#include "codecs/splitter/byte_source.h"

#include <dshow.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace tarvo::codecs {
namespace {

constexpr int kBufferSize = 64 << 10;
// FFmpeg's detection score from which a format counts as surely recognised.
constexpr int kStrictScore = AVPROBE_SCORE_MAX / 2;
// Below this FFmpeg guesses: a few bytes that look like a frame header are no format.
constexpr int kLeastScore = AVPROBE_SCORE_RETRY + 1;

bool StartsWith(const std::array<char, 12>& head, const char* magic, size_t at = 0) {
  return std::memcmp(head.data() + at, magic, std::strlen(magic)) == 0;
}

// The starts of the files that the kernel reads itself. Matroska is not among them: the kernel's
// splitter comes first and takes the files whose index comes before the clusters and whose codecs
// the kernel decodes, and leaves the rest, which is most of them, to this library.
bool IsKernelFormat(const std::array<char, 12>& head) {
  return (StartsWith(head, "RIFF") && StartsWith(head, "WAVE", 8)) || StartsWith(head, "RF64") ||
         StartsWith(head, "DSD ") || StartsWith(head, "FRM8");
}

// EBML, the form of Matroska and WebM.
bool IsEbml(const std::array<char, 12>& head) { return StartsWith(head, "\x1A\x45\xDF\xA3"); }

class ReaderSource final : public ByteSource {
 public:
  explicit ReaderSource(IAsyncReader* reader) : reader_(reader) {}

  int Read(int64_t position, uint8_t* buffer, int size) override {
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (!reader_ || FAILED(reader_->Length(&total, &available))) return AVERROR(EIO);
    const int64_t end = opening_ ? std::min(available, total) : total;
    size = static_cast<int>(std::clamp<int64_t>(end - position, 0, size));
    if (size == 0) return AVERROR_EOF;
    if (position > available && position > next_ && !SkipTo(position)) return AVERROR(EIO);
    if (reader_->SyncRead(position, size, buffer) != S_OK) {
      // A stream that ended short of the length it announced fails a read past its end; the
      // bytes that did come are the last of the stream.
      if (FAILED(reader_->Length(&total, &available)) || available <= position ||
          available >= position + size) {
        return AVERROR(EIO);
      }
      size = static_cast<int>(available - position);
      if (reader_->SyncRead(position, size, buffer) != S_OK) return AVERROR(EIO);
    }
    next_ = position + size;
    return size;
  }

  int64_t Length() override {
    LONGLONG total = 0;
    LONGLONG available = 0;
    if (!reader_ || FAILED(reader_->Length(&total, &available)) || total < 0) {
      return AVERROR(ENOSYS);
    }
    return total;
  }

  void EndOpening() override { opening_ = false; }
  void Close() override { reader_ = nullptr; }

 private:
  // A source that is still downloading refuses a position past its data, where a read waits for
  // it: demuxers skip what they do not want, so the skipped bytes are read instead.
  bool SkipTo(int64_t position) {
    std::vector<BYTE> skipped(
        static_cast<size_t>(std::min<int64_t>(position - next_, kBufferSize)));
    while (next_ < position) {
      const auto count =
          static_cast<LONG>(std::min<int64_t>(position - next_, std::ssize(skipped)));
      if (reader_->SyncRead(next_, count, skipped.data()) != S_OK) return false;
      next_ += count;
    }
    return true;
  }

  ComPtr<IAsyncReader> reader_;
  std::atomic<bool> opening_ = true;
  int64_t next_ = 0;  // Where the last read ended.
};

class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(ISourceStream* stream) : stream_(stream) {}

  int Read(int64_t position, uint8_t* buffer, int size) override {
    if (!stream_) return AVERROR(EIO);
    // Streams may count a read that ends short as failed, so none is asked past the end.
    const int64_t length = Length();
    if (length >= 0) size = static_cast<int>(std::clamp<int64_t>(length - position, 0, size));
    if (size == 0) return AVERROR_EOF;
    if (FAILED(stream_->Seek(position))) return AVERROR(EIO);
    uint32_t read = 0;
    const HRESULT result = stream_->Read(buffer, size, &read);
    if (read > 0) return static_cast<int>(std::min<uint32_t>(read, size));
    return FAILED(result) ? AVERROR(EIO) : AVERROR_EOF;
  }

  int64_t Length() override {
    int64_t length = 0;
    return stream_ && SUCCEEDED(stream_->GetLength(&length)) && length >= 0 ? length
                                                                            : AVERROR(ENOSYS);
  }

  void Close() override { stream_ = nullptr; }

 private:
  ComPtr<ISourceStream> stream_;
};

// What the AVIOContext reads through: the source and FFmpeg's read position in it.
struct IoState {
  std::unique_ptr<ByteSource> source;
  int64_t position = 0;
};

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto& state = *static_cast<IoState*>(opaque);
  const int read = state.source->Read(state.position, buffer, size);
  if (read > 0) state.position += read;
  return read;
}

int64_t SeekTo(void* opaque, int64_t offset, int whence) {
  auto& state = *static_cast<IoState*>(opaque);
  const int64_t length = state.source->Length();
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return length;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += state.position;
      break;
    case SEEK_END:
      if (length < 0) return length;
      offset += length;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  state.position = offset;
  return offset;
}

}  // namespace

std::unique_ptr<ByteSource> MakeReaderSource(IAsyncReader* reader) {
  return std::make_unique<ReaderSource>(reader);
}

std::unique_ptr<ByteSource> MakeStreamSource(ISourceStream* stream) {
  return std::make_unique<StreamSource>(stream);
}

ByteSource& SourceOf(const AVFormatContext& context) {
  return *static_cast<IoState*>(context.pb->opaque)->source;
}

void FormatContextDeleter::operator()(AVFormatContext* context) const {
  AVIOContext* io = context->pb;
  avformat_close_input(&context);
  if (!io) return;
  delete static_cast<IoState*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

FormatContextPtr OpenContainer(std::unique_ptr<ByteSource> source, bool strict) {
  std::array<char, 12> head = {};
  if (source->Read(0, reinterpret_cast<uint8_t*>(head.data()), std::ssize(head)) !=
          std::ssize(head) ||
      IsKernelFormat(head)) {
    return nullptr;
  }
  ByteSource& reader = *source;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  if (!buffer) return nullptr;
  auto* state = new IoState{std::move(source)};
  AVIOContext* io =
      avio_alloc_context(buffer, kBufferSize, 0, state, &ReadPacket, nullptr, &SeekTo);
  if (!io) {
    delete state;
    av_free(buffer);
    return nullptr;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    delete state;
    av_freep(&io->buffer);
    avio_context_free(&io);
    return nullptr;
  }
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  // Owned from here on: the deleter frees the context and the I/O together.
  FormatContextPtr owned(context);

  const AVInputFormat* format = nullptr;
  const int score = av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
  if (score < 0 || !format || score < (strict ? kStrictScore : kLeastScore)) return nullptr;
  // FFmpeg plays EBML of any document type; only Matroska and WebM, which it names, are media.
  if (IsEbml(head) && score < AVPROBE_SCORE_MAX) return nullptr;
  // Once the format is known, reads wait for the data as playback does: a demuxer that met the
  // end of what has come so far in the middle of a packet would deliver it broken later.
  reader.EndOpening();
  avio_seek(io, 0, SEEK_SET);
  context = owned.release();
  if (avformat_open_input(&context, nullptr, format, nullptr) < 0) {
    // avformat_open_input has freed the context but leaves custom I/O to its owner.
    delete state;
    av_freep(&io->buffer);
    avio_context_free(&io);
    return nullptr;
  }
  owned.reset(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  io->eof_reached = 0;
  return owned;
}

int64_t LengthFrom(const AVFormatContext& context, int64_t origin) {
  if (context.duration <= 0) return 0;
  const int64_t duration = av_rescale_q(context.duration, AV_TIME_BASE_Q, kUnits);
  // ASF's play duration, Matroska's segment duration and the QuickTime movie's run from the time 0
  // of the stamps, and FFmpeg passes them on as they are: a file that starts late holds that much
  // less. Elsewhere FFmpeg counts from the first stamp.
  const std::string_view name = context.iformat->name;
  const bool from_zero = name == "asf" || name.find("matroska") != std::string_view::npos ||
                         name.find("mov") != std::string_view::npos;
  return from_zero && duration > origin && origin > 0 ? duration - origin : duration;
}

}  // namespace tarvo::codecs
