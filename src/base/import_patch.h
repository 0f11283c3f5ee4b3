#pragma once

#include <windows.h>

namespace base {

// Makes `module` call `replacement` for the `function` that it imports by name from `library`.
// Returns what it called before, or null when it has no such import.
void* ReplaceImport(HMODULE module, const char* library, const char* function, void* replacement);

}  // namespace base
