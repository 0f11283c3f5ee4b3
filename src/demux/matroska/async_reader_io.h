#pragma once

#include <ebml/IOCallback.h>
#include <strmif.h>

#include <cstdint>

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Lets libebml read from the pin upstream. A read brings everything or nothing.
class AsyncReaderIO final : public libebml::IOCallback {
 public:
  explicit AsyncReaderIO(ComPtr<IAsyncReader> reader);

  uint32 read(void* buffer, size_t size) override;
  void setFilePointer(int64 offset, libebml::seek_mode mode = libebml::seek_beginning) override;
  size_t write(const void*, size_t) override { return 0; }
  uint64 getFilePointer() override { return static_cast<uint64>(position_); }
  void close() override {}

  // 0 when the reader cannot tell; kUnknownStreamLength while a download doesn't know.
  int64_t Length() const;

 private:
  const ComPtr<IAsyncReader> reader_;
  const ComPtr<ISourceStream> download_;  // Null for a stream that is complete.
  int64_t position_ = 0;
};

}  // namespace tarvo
