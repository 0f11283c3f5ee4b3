#include "sources/stream_cache.h"

#include <algorithm>

#include "sources/store_out.h"

namespace tarvo {

HRESULT StreamCache::Abort() {
  aborted_ = true;
  return S_OK;
}

HRESULT StreamCache::Resume() {
  aborted_ = false;
  return S_OK;
}

HRESULT StreamCache::GetLength(int64_t* length) { return StoreOut(GetRawLength(), length); }

HRESULT StreamCache::GetPosition(int64_t* position) const { return StoreOut(position_, position); }

HRESULT StreamCache::IsEndOfStream(bool* at_end) {
  return StoreOut(position_ >= GetRawLength(), at_end);
}

HRESULT StreamCache::Read(void* buffer, int32_t count, uint32_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (aborted_) return S_FALSE;
  if (!buffer || count < 0) return E_FAIL;

  auto* out = static_cast<std::byte*>(buffer);
  const auto wanted = static_cast<size_t>(count);
  size_t delivered = TakeFromWindow(out, wanted);
  if (delivered < wanted) delivered += TakeFromSource(out + delivered, wanted - delivered);

  position_ += static_cast<int64_t>(delivered);
  if (bytes_read) *bytes_read = static_cast<uint32_t>(delivered);
  return delivered == wanted ? S_OK : E_FAIL;
}

HRESULT StreamCache::Seek(int64_t position) {
  if (position == position_) return S_OK;
  if (position < 0) return E_FAIL;

  const int64_t window_start = position_ - static_cast<int64_t>(cursor_);
  if (position >= window_start && position - window_start < static_cast<int64_t>(fill_)) {
    cursor_ = static_cast<size_t>(position - window_start);
  } else if (SeekRaw(position) == position) {
    cursor_ = fill_ = 0;
  } else {
    return E_FAIL;
  }
  position_ = position;
  return S_OK;
}

size_t StreamCache::TakeFromWindow(std::byte* out, size_t count) {
  const size_t taken = std::min(fill_ - cursor_, count);
  std::copy_n(window_.data() + cursor_, taken, out);
  cursor_ += taken;
  return taken;
}

size_t StreamCache::TakeFromSource(std::byte* out, size_t count) {
  const auto read = [this](std::byte* to, size_t size) {
    return static_cast<size_t>(std::max(ReadRaw(to, static_cast<int32_t>(size)), 0));
  };
  cursor_ = fill_ = 0;
  if (count >= window_.size()) return read(out, count);  // Not worth copying twice.
  fill_ = read(window_.data(), window_.size());
  return TakeFromWindow(out, count);
}

}  // namespace tarvo
