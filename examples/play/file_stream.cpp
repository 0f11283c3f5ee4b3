/*
 * Serves a local file through a position that the object keeps itself. Open yields an object only
 * once the file is open and its length known; that length is fixed from then on and bounds Read,
 * Seek and the end-of-stream test. Abort makes later reads return at once until Resume.
 */
#include "file_stream.h"

#include <algorithm>

namespace trplay {

Microsoft::WRL::ComPtr<FileStream> FileStream::Open(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    // CloseHandle may change the last error, which callers of Open read to learn why it failed.
    SetLastError(error);
    return nullptr;
  }
  return Microsoft::WRL::ComPtr<FileStream>(new FileStream(file, size.QuadPart));
}

FileStream::~FileStream() { CloseHandle(file_); }

HRESULT FileStream::Abort() {
  aborted_ = true;
  return S_OK;
}

HRESULT FileStream::Resume() {
  aborted_ = false;
  return S_OK;
}

HRESULT FileStream::GetLength(int64_t* length) {
  if (!length) return E_POINTER;
  *length = length_;
  return S_OK;
}

HRESULT FileStream::GetPosition(int64_t* position) {
  if (!position) return E_POINTER;
  *position = position_;
  return S_OK;
}

HRESULT FileStream::IsEndOfStream(bool* at_end) {
  if (!at_end) return E_POINTER;
  *at_end = position_ >= length_;
  return S_OK;
}

HRESULT FileStream::Read(void* buffer, int32_t count, uint32_t* bytes_read) {
  if (bytes_read) *bytes_read = 0;
  if (count < 0 || (count > 0 && !buffer)) return E_INVALIDARG;
  // An aborted read takes nothing and leaves the position where it was.
  if (aborted_) return S_FALSE;
  // Reads at the stream's own position, so that a seek needs no call to the system.
  const int64_t start = position_;
  // Stops at the known length: with 100 bytes, position 90 and count 20, wanted is 10. At the end
  // it is 0 and ReadFile is skipped, which would otherwise fail with an end-of-file error.
  const DWORD wanted = static_cast<DWORD>(std::clamp<int64_t>(length_ - start, 0, count));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  DWORD taken = 0;
  if (wanted > 0 && !ReadFile(file_, buffer, wanted, &taken, &at)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  position_ = start + taken;
  if (bytes_read) *bytes_read = taken;
  // A short read fails but still delivers: in that example the caller gets E_FAIL, 10 bytes and a
  // position of 100.
  return taken == static_cast<DWORD>(count) ? S_OK : E_FAIL;
}

HRESULT FileStream::Seek(int64_t position) {
  // The end itself is a valid position.
  if (position < 0 || position > length_) return E_FAIL;
  position_ = position;
  return S_OK;
}

}  // namespace trplay
