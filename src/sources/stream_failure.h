// Offered beside ISourceStream by the kernel's streams whose data can break off, so that the
// player can tell a stream that failed from one that came to its end.
#pragma once

#include "trplayer/source_stream.h"

namespace tarvo {

struct IStreamFailure : IUnknown {
  static constexpr IID kIid = {
      0xB08DAB2A, 0xEC32, 0x4561, {0x87, 0x9B, 0x2D, 0xFD, 0x1B, 0xF8, 0x8A, 0x08}};

  // S_OK while the data is whole so far. Once the stream has broken off, the failure, for good:
  // one of the two codes below.
  virtual HRESULT __stdcall GetFailure() = 0;
};

// The connection ended before all the bytes that the server announced had come:
// HRESULT_FROM_WIN32(ERROR_HANDLE_EOF).
inline constexpr HRESULT kStreamCutShort = static_cast<HRESULT>(0x80070026);
// A receive failed or timed out, or what came could not be kept:
// HRESULT_FROM_WIN32(ERROR_UNEXP_NET_ERR).
inline constexpr HRESULT kStreamReceiveFailed = static_cast<HRESULT>(0x8007003B);

}  // namespace tarvo
