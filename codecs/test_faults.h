// Faults that the host tests ask of a test build (TRPLAYER_TEST_FAULTS) through the environment
// variable TRPLAYER_CODECS_FAULT: FFmpeg is handed an object at a bad address, and faults inside
// its own code as it might on a file that damage has made it misread. "read" asks it of a splitter
// pin's reader, "decode" of the decoder. Other builds never fault on request.
#pragma once

#include <string_view>

namespace tarvo::codecs {

bool IsTestFaultAsked(std::wstring_view where);

// `object`, or the bad address when a fault is asked of `where`.
template <typename T>
T* ForTestFault(T* object, std::wstring_view where) {
#ifdef TRPLAYER_TEST_FAULTS
  if (IsTestFaultAsked(where)) return reinterpret_cast<T*>(0x10);
#endif
  return object;
}

}  // namespace tarvo::codecs
