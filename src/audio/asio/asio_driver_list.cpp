#include "audio/asio/asio_driver_list.h"

#include <objbase.h>

#include <optional>

#include "base/handle.h"
#include "core/text.h"

namespace tarvo {
namespace {

constexpr size_t kMaxNameLength = 31;
constexpr std::string_view kEllipsis = "...";
constexpr DWORD kMaxTextLength = 1024;

// Environment variables in the value are expanded.
std::optional<std::wstring> ReadText(HKEY key, const std::wstring& subkey, const wchar_t* value) {
  wchar_t text[kMaxTextLength];
  DWORD bytes = sizeof(text);
  if (RegGetValueW(key, subkey.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text;
}

// ASIO names are narrow, and limited in bytes.
std::wstring ShortenName(const std::wstring& full_name) {
  std::wstring name = full_name;
  if (WideToNarrow(name).size() <= kMaxNameLength) return name;
  while (WideToNarrow(name).size() > kMaxNameLength - kEllipsis.size()) name.pop_back();
  return name.append(kEllipsis.begin(), kEllipsis.end());
}

std::optional<ASIODriverEntry> ReadDriver(HKEY drivers, const std::wstring& subkey) {
  ASIODriverEntry driver;
  const auto class_id = ReadText(drivers, subkey, L"clsid");
  if (!class_id || FAILED(IIDFromString(class_id->c_str(), &driver.class_id))) return std::nullopt;
  const auto path = ReadText(HKEY_CLASSES_ROOT, L"clsid\\" + *class_id + L"\\InprocServer32", L"");
  if (!path) return std::nullopt;
  driver.path = *path;
  driver.name = ShortenName(ReadText(drivers, subkey, L"description").value_or(subkey));
  return driver;
}

}  // namespace

std::vector<ASIODriverEntry> GetASIODrivers() {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\asio", 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return {};
  const base::ScopedRegistryKey key(opened);

  std::vector<ASIODriverEntry> drivers;
  wchar_t subkey[kMaxTextLength];
  for (DWORD i = 0; RegEnumKeyW(key.get(), i, subkey, kMaxTextLength) == ERROR_SUCCESS; ++i) {
    if (auto driver = ReadDriver(key.get(), subkey)) drivers.push_back(std::move(*driver));
  }
  return drivers;
}

}  // namespace tarvo
