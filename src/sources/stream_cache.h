#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/unknown.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// A read-ahead window over a raw byte source, which turns many small reads into one raw read for
// each window. Used by one thread at a time; only Abort and Resume may come from another.
class StreamCache {
 public:
  static constexpr size_t kDefaultCapacity = 65536;

  explicit StreamCache(size_t capacity = kDefaultCapacity) : window_(capacity) {}
  virtual ~StreamCache() = default;

  // These seven keep the contract of their ISourceStream namesakes. A read touches the raw source
  // at most once, so one that meets the end gives E_FAIL with the bytes that did come.
  HRESULT Abort();
  HRESULT Resume();
  HRESULT GetLength(int64_t* length);
  HRESULT GetPosition(int64_t* position) const;
  HRESULT IsEndOfStream(bool* at_end);
  HRESULT Read(void* buffer, int32_t count, uint32_t* bytes_read);
  HRESULT Seek(int64_t position);

 protected:
  // Returns the number of bytes read, or a negative number on failure.
  virtual int32_t ReadRaw(void* buffer, int32_t count) = 0;
  // Returns the position that was reached.
  virtual int64_t SeekRaw(int64_t position) = 0;
  virtual int64_t GetRawLength() = 0;

 private:
  size_t TakeFromWindow(std::byte* out, size_t count);
  size_t TakeFromSource(std::byte* out, size_t count);

  std::atomic<bool> aborted_ = false;
  int64_t position_ = 0;  // Of the byte at `cursor_`.
  std::vector<std::byte> window_;
  size_t cursor_ = 0;
  size_t fill_ = 0;
};

// A stream whose ISourceStream methods are those of a StreamCache; what derives from it supplies
// the raw source. `Interface` is ISourceStream or extends it.
template <class Interface>
class CachedStream : public Unknown<Interface>, protected StreamCache {
 public:
  HRESULT __stdcall Abort() override { return StreamCache::Abort(); }
  HRESULT __stdcall Resume() override { return StreamCache::Resume(); }
  HRESULT __stdcall GetLength(int64_t* length) override { return StreamCache::GetLength(length); }
  HRESULT __stdcall GetPosition(int64_t* position) override {
    return StreamCache::GetPosition(position);
  }
  HRESULT __stdcall IsEndOfStream(bool* at_end) override {
    return StreamCache::IsEndOfStream(at_end);
  }
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override {
    return StreamCache::Read(buffer, count, bytes_read);
  }
  HRESULT __stdcall Seek(int64_t position) override { return StreamCache::Seek(position); }
};

}  // namespace tarvo
