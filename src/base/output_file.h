#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/handle.h"

namespace base {

// A file being written, without buffering, so that a failure shows at the write that caused it.
// Others may read it meanwhile. For one thread at a time.
class OutputFile {
 public:
  // Creates or empties the file.
  bool Create(const wchar_t* path);
  void Close() { file_.reset(); }
  bool is_open() const { return static_cast<bool>(file_); }

  // False unless all the bytes were transferred.
  bool Write(std::span<const std::byte> bytes);
  bool Read(std::span<std::byte> bytes);
  // The new position. `origin` is FILE_BEGIN, FILE_CURRENT or FILE_END.
  std::optional<std::int64_t> Seek(std::int64_t offset, DWORD origin = FILE_BEGIN);
  // Cuts the file, and leaves the position at its end.
  bool Truncate(std::int64_t size);

 private:
  ScopedHandle file_;
};

}  // namespace base
