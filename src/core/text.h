#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>

// Conversions between wide and narrow text. None touches the C locale, which the host shares.
// What cannot be converted becomes the code page's replacement character.

namespace tarvo {

inline constexpr UINT kSimplifiedChineseCodePage = 936;

std::string WideToCodePage(std::wstring_view text, UINT code_page);
std::wstring CodePageToWide(std::string_view text, UINT code_page);

// In the system's ANSI code page.
inline std::string WideToNarrow(std::wstring_view text) { return WideToCodePage(text, CP_ACP); }

// In Simplified Chinese, whatever the system's language.
inline std::string WideToNarrowLocale(std::wstring_view text) {
  return WideToCodePage(text, kSimplifiedChineseCodePage);
}
inline std::wstring NarrowToWideLocale(std::string_view text) {
  return CodePageToWide(text, kSimplifiedChineseCodePage);
}

// Whether two four-byte chunk identifiers are the same.
inline bool EqualFourCC(const void* a, const void* b) { return std::memcmp(a, b, 4) == 0; }

// Whether `text` ends with `end`, letters compared without regard to case.
bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view end);

}  // namespace tarvo
