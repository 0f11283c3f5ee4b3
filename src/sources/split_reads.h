// ISourceStream and ISourceStreamBuffering both have a Read of the same signature, which one class
// cannot override separately. A stream that offers both derives from these two and overrides
// ReadStream and ReadBuffered.
#pragma once

#include "trplayer/source_stream.h"

namespace tarvo {

struct StreamReadSide : ISourceStream {
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) final {
    return ReadStream(buffer, count, bytes_read);
  }
  virtual HRESULT ReadStream(void* buffer, int32_t count, uint32_t* bytes_read) = 0;
};

struct BufferingReadSide : ISourceStreamBuffering {
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) final {
    return ReadBuffered(buffer, count, bytes_read);
  }
  virtual HRESULT ReadBuffered(void* buffer, int32_t count, uint32_t* bytes_read) = 0;
};

}  // namespace tarvo
