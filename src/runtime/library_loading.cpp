#include "runtime/library_loading.h"

#include <filesystem>
#include <ranges>
#include <string_view>
#include <vector>

#include "base/com_ptr.h"
#include "base/hresult.h"
#include "core/module_folder.h"

namespace tarvo {
namespace {

constexpr DWORD kLongestText = 32768;

// What `query` (buffer, size) -> length writes, or nothing.
template <class Query>
std::wstring ReadSystemText(Query query) {
  std::wstring text(kLongestText, L'\0');
  const DWORD length = query(text.data(), kLongestText);
  text.resize(length < kLongestText ? length : 0);
  return text;
}

std::vector<std::filesystem::path> SearchFolders() {
  const std::filesystem::path application = ReadSystemText(
      [](wchar_t* text, DWORD size) { return GetModuleFileNameW(nullptr, text, size); });
  std::vector<std::filesystem::path> folders = {application.parent_path(),
                                                ReadSystemText(GetSystemDirectoryW),
                                                ReadSystemText(GetWindowsDirectoryW)};
  const std::wstring variable = ReadSystemText(
      [](wchar_t* text, DWORD size) { return GetEnvironmentVariableW(L"PATH", text, size); });
  for (const auto entry : std::views::split(variable, L';')) {
    folders.emplace_back(std::wstring_view(entry.begin(), entry.end()));
  }
  // "." and the like would lead back to the current directory.
  std::erase_if(folders, [](const auto& folder) {
    return !folder.is_absolute() && !folder.native().starts_with(L"\\\\");
  });
  return folders;
}

}  // namespace

base::ScopedModule LoadLibrarySafely(const std::wstring& path) {
  if (path.find_first_of(L"\\/") != std::wstring::npos) {
    return base::ScopedModule(LoadLibraryW(path.c_str()));
  }
  if (HMODULE loaded = nullptr; GetModuleHandleExW(0, path.c_str(), &loaded)) {
    return base::ScopedModule(loaded);
  }
  for (const auto& folder : SearchFolders()) {
    if (base::ScopedModule module{LoadLibraryW((folder / path).c_str())}) return module;
  }
  return nullptr;
}

base::ScopedModule LoadCodecLibrary() {
  return LoadLibrarySafely(GetModuleFolder() + L"\\codecs.dll");
}

HRESULT CreateInstanceFromModule(HMODULE module, REFCLSID clsid, IUnknown* outer, REFIID iid,
                                 void** out) {
  const auto get_class_object = base::GetExport<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
  if (!get_class_object) return E_FAIL;
  ComPtr<IClassFactory> factory;
  RETURN_IF_FAILED(get_class_object(clsid, IID_IClassFactory, factory.PutVoid()));
  return factory ? factory->CreateInstance(outer, iid, out) : E_FAIL;
}

}  // namespace tarvo
