#include "core/text.h"

namespace tarvo {

std::string WideToCodePage(std::wstring_view text, UINT code_page) {
  const auto convert = [&](char* out, std::size_t capacity) {
    return WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out,
                               static_cast<int>(capacity), nullptr, nullptr);
  };
  std::string result(convert(nullptr, 0), '\0');
  convert(result.data(), result.size());
  return result;
}

std::wstring CodePageToWide(std::string_view text, UINT code_page) {
  const auto convert = [&](wchar_t* out, std::size_t capacity) {
    return MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out,
                               static_cast<int>(capacity));
  };
  std::wstring result(convert(nullptr, 0), L'\0');
  convert(result.data(), result.size());
  return result;
}

bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
  if (text.size() < end.size()) return false;
  const int size = static_cast<int>(end.size());
  return CompareStringOrdinal(text.data() + text.size() - end.size(), size, end.data(), size,
                              TRUE) == CSTR_EQUAL;
}

}  // namespace tarvo
