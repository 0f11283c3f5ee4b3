#include "base/import_patch.h"

#include <cstddef>
#include <cstring>

namespace base {
namespace {

// The loader has checked these tables: the module is mapped and bound.
template <class T>
T* At(HMODULE module, ULONG_PTR address) {
  return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(module) + address);
}

void** FindImportEntry(HMODULE module, const char* library, const char* function) {
  const auto* headers = At<IMAGE_NT_HEADERS>(module, At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
  const DWORD directory =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  if (!directory) return nullptr;
  for (auto* from = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory); from->Name; ++from) {
    if (_stricmp(At<char>(module, from->Name), library) != 0 || !from->OriginalFirstThunk) continue;
    const auto* name = At<IMAGE_THUNK_DATA>(module, from->OriginalFirstThunk);
    for (auto** entry = At<void*>(module, from->FirstThunk); name->u1.Ordinal; ++name, ++entry) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const ULONG_PTR text = name->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name);
      if (_stricmp(At<char>(module, text), function) == 0) return entry;
    }
  }
  return nullptr;
}

}  // namespace

void* ReplaceImport(HMODULE module, const char* library, const char* function, void* replacement) {
  void** const entry = module ? FindImportEntry(module, library, function) : nullptr;
  MEMORY_BASIC_INFORMATION page;
  if (!entry || !VirtualQuery(entry, &page, sizeof(page))) return nullptr;
  // Some linkers put the table on a page with code, which other threads may be running.
  constexpr DWORD kExecutable =
      PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  const DWORD writable = page.Protect & kExecutable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
  DWORD protection = 0;
  if (!VirtualProtect(entry, sizeof(*entry), writable, &protection)) return nullptr;
  void* const previous = InterlockedExchangePointer(entry, replacement);
  VirtualProtect(entry, sizeof(*entry), protection, &protection);
  return previous;
}

}  // namespace base
