/*
 * Writes text as UTF-8 to standard output and standard error, and redraws one progress line in
 * place. Say and Complain call EndProgress first, so a finished line starts below the progress
 * text instead of over it. progress_length_ carries that state from call to call.
 */
#include "console.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace trplay {
namespace {

void Write(FILE* file, std::wstring_view text) {
  const std::string bytes = ToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text never reaches it.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  std::string bytes(
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), static_cast<int>(bytes.size()),
                      nullptr, nullptr);
  return bytes;
}

std::wstring FormatTime(int64_t time) {
  // Negative times count as 0. A time of 36,610,000,000 is 3661 seconds and gives "1:01:01".
  const int64_t seconds = std::max<int64_t>(time, 0) / 10'000'000;
  wchar_t text[32];
  if (seconds >= 3600) {
    swprintf(text, std::size(text), L"%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
             seconds % 60);
  } else {
    swprintf(text, std::size(text), L"%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

void Console::Say(std::wstring_view line) {
  EndProgress();
  Write(stdout, std::wstring(line) + L"\n");
}

void Console::Complain(std::wstring_view line) {
  EndProgress();
  Write(stderr, std::wstring(line) + L"\n");
}

void Console::Progress(std::wstring_view line) {
  // Spaces cover what is left of a longer line before.
  std::wstring text = L"\r" + std::wstring(line);
  // After a line of 10 characters, one of 7 gets 3 spaces.
  if (line.size() < progress_length_) text.append(progress_length_ - line.size(), L' ');
  Write(stdout, text);
  // At least 1, since 0 would mean that no progress line is showing.
  progress_length_ = std::max<size_t>(line.size(), 1);
}

void Console::EndProgress() {
  if (progress_length_ == 0) return;
  Write(stdout, L"\n");
  progress_length_ = 0;
}

}  // namespace trplay
