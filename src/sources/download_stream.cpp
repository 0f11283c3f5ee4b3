#include "sources/download_stream.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <utility>

#include "base/waitable_event.h"
#include "core/unknown.h"
#include "sources/split_reads.h"
#include "sources/store_out.h"
#include "trplayer/async_callback.h"

namespace tarvo {
namespace {

// The host has no way to say that data has come.
constexpr std::chrono::milliseconds kPollInterval{100};

// Used by the reading thread, but for Abort, Resume and the getters of lengths.
class LegacyP2PStream final : public Unknown<StreamReadSide, BufferingReadSide> {
 public:
  explicit LegacyP2PStream(ComPtr<IHostDownload> download) : download_(std::move(download)) {}

  // ISourceStream
  HRESULT __stdcall Abort() override {
    aborted_ = true;
    abort_event_.Signal();
    return S_OK;
  }
  HRESULT __stdcall Resume() override {
    abort_event_.Reset();
    aborted_ = false;
    return S_OK;
  }
  HRESULT __stdcall GetLength(int64_t* length) override {
    return StoreOut(download_->GetTotalSize(), length);
  }
  HRESULT __stdcall GetPosition(int64_t* position) override {
    return StoreOut(download_->GetPosition(), position);
  }
  // The end of the download, wherever the reader is.
  HRESULT __stdcall IsEndOfStream(bool* at_end) override {
    return StoreOut(download_->IsFinished(), at_end);
  }
  HRESULT __stdcall Seek(int64_t position) override;

  // ISourceStreamBuffering
  HRESULT __stdcall GetBufferedLength(int64_t position, int64_t* length) override {
    const int64_t end = download_->GetContiguousEnd();
    return StoreOut(end >= position ? end - position : download_->GetBufferedFrom(position),
                    length);
  }
  HRESULT __stdcall SetCallback(IAsyncCallback* callback) override {
    if (!callback) return E_POINTER;
    callback_ = callback;
    return S_OK;
  }
  HRESULT __stdcall GetAvailableLength(int64_t* length) override {
    return StoreOut(download_->GetDownloadedSize() - read_since_seek_, length);
  }
  HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }
  HRESULT __stdcall SetRangeRequests(bool on) override {
    range_requests_ = on;
    return S_OK;
  }

 private:
  using HostRead = decltype(&IHostDownload::Read);

  HRESULT ReadStream(void* buffer, int32_t count, uint32_t* bytes_read) override {
    return ReadWith(&IHostDownload::Read, buffer, count, bytes_read);
  }
  HRESULT ReadBuffered(void* buffer, int32_t count, uint32_t* bytes_read) override {
    return ReadWith(&IHostDownload::ReadAvailable, buffer, count, bytes_read);
  }
  HRESULT ReadWith(HostRead read, void* buffer, int32_t count, uint32_t* bytes_read);
  HRESULT Fill(HostRead read, std::byte* buffer, int32_t count, int32_t& copied);

  const ComPtr<IHostDownload> download_;
  // The flag spares every read a call into the system.
  std::atomic<bool> aborted_ = false;
  base::WaitableEvent abort_event_;
  std::atomic<int64_t> read_since_seek_ = 0;
  ComPtr<IAsyncCallback> callback_;
  bool range_requests_ = true;
};

HRESULT LegacyP2PStream::Seek(int64_t position) {
  const int64_t current = download_->GetPosition();
  if (position < 0 || position > download_->GetTotalSize()) return E_FAIL;
  if (position == current) return S_OK;

  // Coming back from a range further on needs a request too: the download is still busy there.
  const int64_t contiguous_end = download_->GetContiguousEnd();
  if (range_requests_ && (position > contiguous_end || current > contiguous_end)) {
    download_->RequestRange(position);
  }
  download_->Seek(position);
  read_since_seek_ = 0;
  return S_OK;
}

HRESULT LegacyP2PStream::ReadWith(HostRead read, void* buffer, int32_t count,
                                  uint32_t* bytes_read) {
  int32_t copied = 0;
  const HRESULT result =
      buffer && count >= 0 ? Fill(read, static_cast<std::byte*>(buffer), count, copied) : E_FAIL;
  read_since_seek_ += copied;
  if (bytes_read) *bytes_read = copied;
  return result;
}

HRESULT LegacyP2PStream::Fill(HostRead read, std::byte* buffer, int32_t count, int32_t& copied) {
  // The last bytes may arrive between a read and the question, so one more read follows a yes.
  bool finished = false;
  while (!aborted_) {
    const int32_t got = (download_.get()->*read)(buffer + copied, count - copied);
    if (got < 0 || got > count - copied) return E_FAIL;
    copied += got;
    if (copied == count) return S_OK;
    if (got > 0) continue;
    if (finished) break;
    finished = download_->IsFinished();
    if (finished) continue;

    if (const ComPtr<IAsyncCallback> callback = std::move(callback_)) callback->Invoke(nullptr);
    if (abort_event_.WaitFor(kPollInterval)) break;
  }
  return S_FALSE;
}

}  // namespace

ComPtr<ISourceStream> CreateDownloadStream(ComPtr<IHostDownload> download) {
  return MakeCom<LegacyP2PStream>(std::move(download));
}

}  // namespace tarvo
