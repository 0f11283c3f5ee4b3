#include "runtime/audio_hook.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/text.h"

namespace tarvo {
namespace {

std::vector<HMODULE> LoadedModules() {
  std::vector<HMODULE> modules(50);
  while (true) {
    const auto room = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), room, &needed)) return {};
    modules.resize(needed / sizeof(HMODULE));
    if (needed <= room) return modules;
  }
}

}  // namespace

bool IsModuleWithSuffixLoaded(std::wstring_view suffix) {
  return std::ranges::any_of(LoadedModules(), [&](HMODULE module) {
    wchar_t name[MAX_PATH];
    const DWORD length = GetModuleFileNameExW(GetCurrentProcess(), module, name, MAX_PATH);
    return EndsWithIgnoringCase({name, length}, suffix);
  });
}

bool IsAudioHookLoaded() {
  enum Answer { kUnknown, kNo, kYes };
  static std::atomic<Answer> answer = kUnknown;
  if (answer == kUnknown) answer = IsModuleWithSuffixLoaded(L"AudioHook.dll") ? kYes : kNo;
  return answer == kYes;
}

}  // namespace tarvo
