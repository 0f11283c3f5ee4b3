#pragma once

#include <windows.h>

#include <utility>

namespace tarvo::test {

// Replaces the method in `slot` of a system object's table, and so in all objects of its class, for
// the rest of the test's process. `replacement` takes the object as its first argument. Returns the
// method that was there.
template <typename Function>
Function* PatchMethod(void* object, int slot, Function* replacement) {
  Function** const entry = *static_cast<Function***>(object) + slot;
  DWORD protection = 0;
  VirtualProtect(entry, sizeof(*entry), PAGE_EXECUTE_READWRITE, &protection);
  return std::exchange(*entry, replacement);
}

}  // namespace tarvo::test
