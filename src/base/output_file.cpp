#include "base/output_file.h"

namespace base {

bool OutputFile::Create(const wchar_t* path) {
  file_.reset(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  return is_open();
}

bool OutputFile::Write(std::span<const std::byte> bytes) {
  DWORD count = 0;
  return bytes.empty() ||
         (WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
          count == bytes.size());
}

bool OutputFile::Read(std::span<std::byte> bytes) {
  DWORD count = 0;
  return ReadFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
         count == bytes.size();
}

std::optional<std::int64_t> OutputFile::Seek(std::int64_t offset, DWORD origin) {
  LARGE_INTEGER position;
  if (!SetFilePointerEx(file_.get(), {.QuadPart = offset}, &position, origin)) return std::nullopt;
  return position.QuadPart;
}

bool OutputFile::Truncate(std::int64_t size) { return Seek(size) && SetEndOfFile(file_.get()); }

}  // namespace base
