// trplay's output: lines of text, and one progress line that is rewritten in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trplay {

class Console {
 public:
  // A line on standard output.
  void Say(std::wstring_view line);
  // A line on standard error.
  void Complain(std::wstring_view line);
  // Replaces the progress line; the next Say or Complain starts below it.
  void Progress(std::wstring_view line);

 private:
  void EndProgress();

  size_t progress_length_ = 0;  // 0 while no progress line is showing.
};

// "m:ss", or "h:mm:ss" from an hour on, of a time in 100 ns.
std::wstring FormatTime(int64_t time);

// UTF-8, which is what a Linux terminal expects of Wine's output.
std::string ToUtf8(std::wstring_view text);

}  // namespace trplay
