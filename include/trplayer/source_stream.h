// Byte streams: what the kernel reads media from, and how a host feeds it data of its own.
#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo {

struct IAsyncCallback;  // See "trplayer/async_callback.h".

// What ISourceStream::GetLength answers while the length is not known.
inline constexpr int64_t kUnknownStreamLength = 0x7FFFFFFFFFFFFFFF;

// A seekable stream of bytes. A host implements it to play or probe data that has no path.
//
// One thread at a time reads and seeks, though not always the same one. Abort and Resume come
// from another thread, possibly while a Read is in progress. The getters answer E_POINTER for a
// null out pointer.
struct ISourceStream : IUnknown {
  static constexpr IID kIid = {
      0x440F7DBE, 0x8B77, 0x4254, {0x8C, 0xA2, 0x73, 0x04, 0x52, 0xB3, 0x0C, 0xDB}};

  // Makes a Read that waits for data return at once, and so every later one until Resume. A read
  // that was stopped in this way does not return S_OK.
  virtual HRESULT __stdcall Abort() = 0;
  virtual HRESULT __stdcall Resume() = 0;

  // The total length in bytes, or kUnknownStreamLength.
  virtual HRESULT __stdcall GetLength(int64_t* length) = 0;

  // The offset of the next byte that Read delivers.
  virtual HRESULT __stdcall GetPosition(int64_t* position) = 0;

  virtual HRESULT __stdcall IsEndOfStream(bool* at_end) = 0;

  // Copies up to `count` bytes, advances the position by as many, and stores their number in
  // `bytes_read` (which may be null). S_OK: all were delivered. S_FALSE: the read was aborted, or
  // a download ended early. A failure code: an error, or the end of the data.
  virtual HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) = 0;

  // Moves to an absolute offset; E_FAIL when it cannot be reached.
  virtual HRESULT __stdcall Seek(int64_t position) = 0;
};

// Offered beside ISourceStream by the kernel's streams that go on downloading while they are read.
struct ISourceStreamBuffering : IUnknown {
  static constexpr IID kIid = {
      0x21C1A8A1, 0x2E5F, 0x42FF, {0x98, 0xAB, 0xD3, 0xC2, 0x0C, 0x6E, 0x57, 0x20}};

  // How many bytes from `position` on can be read without waiting.
  virtual HRESULT __stdcall GetBufferedLength(int64_t position, int64_t* length) = 0;

  // `callback` is invoked once, with a null event and on the reading thread, the next time that a
  // read has to wait; then it is released. It replaces any earlier one. May answer E_NOTIMPL.
  virtual HRESULT __stdcall SetCallback(IAsyncCallback* callback) = 0;

  // How many bytes are ready beyond those read since the last seek.
  virtual HRESULT __stdcall GetAvailableLength(int64_t* length) = 0;

  // As ISourceStream::Read, for data that is known to be there.
  virtual HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) = 0;

  // Both answer E_NOTIMPL.
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;

  // Whether a seek past the downloaded part may restart the download there (on by default). May
  // answer E_NOTIMPL.
  virtual HRESULT __stdcall SetRangeRequests(bool on) = 0;
};

// A download that the host runs itself and hands to a player's OpenP2PSource.
//
// The kernel keeps a reference while the source is open and calls the object from its own threads.
// It never calls QueryInterface or a reserved method. While data is missing it asks again every
// 100 ms, so the reads need not block; one that does delays a stop for as long.
struct IHostDownload : IUnknown {
  // Copies up to `count` bytes from the read position, which advances. Returns their number: 0
  // when nothing is ready, negative on failure.
  virtual int32_t __stdcall Read(void* buffer, int32_t count) = 0;

  virtual void __stdcall Reserved4() = 0;
  virtual void __stdcall Reserved5() = 0;

  // True once the download has ended, complete or not.
  virtual bool __stdcall IsFinished() = 0;

  // The read position, in bytes.
  virtual int64_t __stdcall GetPosition() = 0;
  virtual void __stdcall Seek(int64_t position) = 0;

  virtual void __stdcall Reserved9() = 0;

  // The size of the whole resource, in bytes.
  virtual int64_t __stdcall GetTotalSize() = 0;

  // The offset up to which the data is present from the start without a gap.
  virtual int64_t __stdcall GetContiguousEnd() = 0;

  virtual void __stdcall Reserved12() = 0;
  virtual void __stdcall Reserved13() = 0;

  // Asks for the data from `position` on to be fetched next.
  virtual void __stdcall RequestRange(int64_t position) = 0;

  // How many bytes have been downloaded in all.
  virtual int64_t __stdcall GetDownloadedSize() = 0;

  // How many bytes are ready at a `position` that lies beyond the contiguous end.
  virtual int64_t __stdcall GetBufferedFrom(int64_t position) = 0;

  // As Read. The kernel uses it to look through data that it knows to be present.
  virtual int32_t __stdcall ReadAvailable(void* buffer, int32_t count) = 0;
};

}  // namespace tarvo
