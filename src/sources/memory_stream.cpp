#include "sources/memory_stream.h"

#include <algorithm>

#include "sources/sized_stream.h"

namespace tarvo {
namespace {

class MemoryStream final : public SizedStream {
 public:
  explicit MemoryStream(std::span<const std::byte> bytes)
      : SizedStream(static_cast<int64_t>(bytes.size())), bytes_(bytes) {}

  // Unlike the other streams, it answers S_OK for a read that the end cuts short.
  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override {
    if (bytes_read) *bytes_read = 0;
    if (!buffer || !bytes_read || count < 0 || BytesLeft() == 0) return E_FAIL;
    *bytes_read = static_cast<uint32_t>(std::min<int64_t>(count, BytesLeft()));
    std::ranges::copy(bytes_.subspan(static_cast<size_t>(position_), *bytes_read),
                      static_cast<std::byte*>(buffer));
    position_ += *bytes_read;
    return S_OK;
  }

 private:
  const std::span<const std::byte> bytes_;
};

}  // namespace

ComPtr<ISourceStream> CreateMemoryStream(std::span<const std::byte> bytes) {
  return MakeCom<MemoryStream>(bytes);
}

}  // namespace tarvo
