/*
 * Compares the asked name with the value of an environment variable in test builds, and answers
 * false in others.
 */
#include "codecs/test_faults.h"

#include <windows.h>

#include <iterator>

namespace tarvo::codecs {

bool IsTestFaultAsked(std::wstring_view where) {
#ifdef TRPLAYER_TEST_FAULTS
  wchar_t value[16];
  const DWORD length = GetEnvironmentVariableW(L"TRPLAYER_CODECS_FAULT", value, std::size(value));
  // A value that does not fit gives the length it needs, 16 or more, and so matches nothing.
  return length > 0 && length < std::size(value) && std::wstring_view(value, length) == where;
#else
  return false;
#endif
}

}  // namespace tarvo::codecs
