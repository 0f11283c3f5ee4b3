#include "core/module_folder.h"

namespace tarvo {

HMODULE GetOwnModule() {
  static const char anchor = 0;
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      &anchor, &module);
  return module;
}

std::wstring GetModuleFolder() {
  // A path cut short would name another folder, from which libraries would then be loaded.
  constexpr DWORD kLongestPath = 32768;
  std::wstring path(kLongestPath, L'\0');
  path.resize(GetModuleFileNameW(GetOwnModule(), path.data(), kLongestPath));
  return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace tarvo
