#pragma once

#include <string_view>

namespace tarvo {

// Whether a module whose file name ends with "AudioHook.dll" was loaded at the first call.
bool IsAudioHookLoaded();

// Whether the file name of any module of the process ends with `suffix`, in any case.
bool IsModuleWithSuffixLoaded(std::wstring_view suffix);

}  // namespace tarvo
