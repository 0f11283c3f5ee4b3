#include "sources/file_stream.h"

#include <utility>

#include "base/handle.h"
#include "sources/stream_cache.h"

namespace tarvo {
namespace {

// The file's size is asked for anew each time, so that a file that grows is followed.
class FileStream final : public CachedStream<ISourceStream> {
 public:
  explicit FileStream(base::ScopedHandle file) : file_(std::move(file)) {}

 private:
  int32_t ReadRaw(void* buffer, int32_t count) override {
    DWORD read = 0;
    return ReadFile(file_.get(), buffer, count, &read, nullptr) ? static_cast<int32_t>(read) : -1;
  }

  int64_t SeekRaw(int64_t position) override {
    LARGE_INTEGER reached;
    return SetFilePointerEx(file_.get(), {.QuadPart = position}, &reached, FILE_BEGIN)
               ? reached.QuadPart
               : -1;
  }

  int64_t GetRawLength() override {
    LARGE_INTEGER size;
    return GetFileSizeEx(file_.get(), &size) ? size.QuadPart : 0;
  }

  const base::ScopedHandle file_;
};

}  // namespace

ComPtr<ISourceStream> OpenFileStream(const std::wstring& path) {
  base::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return nullptr;
  return MakeCom<FileStream>(std::move(file));
}

}  // namespace tarvo
