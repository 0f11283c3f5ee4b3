#include "demux/matroska/async_reader_io.h"

#include <limits>
#include <utility>

#include "sources/stream_io.h"

namespace tarvo {

AsyncReaderIO::AsyncReaderIO(ComPtr<IAsyncReader> reader)
    : reader_(std::move(reader)),
      download_(reader_.As<ISourceStreamBuffering>() ? reader_.As<ISourceStream>() : nullptr) {}

uint32 AsyncReaderIO::read(void* buffer, size_t size) {
  if (std::cmp_greater(size, std::numeric_limits<LONG>::max())) return 0;
  // The reader itself refuses a position that the download has not reached.
  if (download_ && !SeekWaiting(*download_, position_)) return 0;
  const auto count = static_cast<LONG>(size);
  if (reader_->SyncRead(position_, count, static_cast<BYTE*>(buffer)) != S_OK) return 0;
  position_ += count;
  return count;
}

void AsyncReaderIO::setFilePointer(int64 offset, libebml::seek_mode mode) {
  const int64_t origin = mode == libebml::seek_current ? position_
                         : mode == libebml::seek_end   ? Length()
                                                       : 0;
  if (__builtin_add_overflow(origin, offset, &position_)) position_ = kUnknownStreamLength;
}

int64_t AsyncReaderIO::Length() const {
  LONGLONG total = 0;
  LONGLONG available = 0;
  return SUCCEEDED(reader_->Length(&total, &available)) ? total : 0;
}

}  // namespace tarvo
