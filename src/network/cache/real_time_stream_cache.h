// A network URL as a byte stream for the source filter: a worker thread connects through the
// protocol stack (playlists, redirects, fall-back from one protocol to another) and downloads into
// at most two temporary segment files, while the splitter reads through ISourceStream.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/handle.h"
#include "base/lock.h"
#include "base/waitable_event.h"
#include "core/unknown.h"
#include "network/net_stream.h"
#include "runtime/se_translated_thread.h"
#include "sources/split_reads.h"
#include "sources/stream_failure.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Reads and seeks come from one thread at a time; Abort, Resume and the getters from any.
class RealTimeStreamCache final
    : public Unknown<StreamReadSide, BufferingReadSide, IStreamFailure> {
 public:
  static constexpr uint32_t kSegmentSize = 0x3200000;  // 50 MiB per file.
  static constexpr int kChunkSize = 8192;

  // Starts connecting at once, on the object's thread. E_FAIL in `result` when the first segment
  // file cannot be made; the thread is then not started.
  RealTimeStreamCache(const std::wstring& url, HRESULT& result,
                      uint32_t segment_size = kSegmentSize);
  ~RealTimeStreamCache() override;

  // Connects on the calling thread and ends the connection again: the milliseconds that it took,
  // or -1.
  static int Probe(const std::wstring& url);

  // ISourceStream
  HRESULT __stdcall Abort() override;
  HRESULT __stdcall Resume() override;
  HRESULT __stdcall GetLength(int64_t* length) override;
  HRESULT __stdcall GetPosition(int64_t* position) override;
  HRESULT __stdcall IsEndOfStream(bool* at_end) override;
  HRESULT __stdcall Seek(int64_t position) override;

  // ISourceStreamBuffering
  HRESULT __stdcall GetBufferedLength(int64_t position, int64_t* length) override;
  HRESULT __stdcall SetCallback(IAsyncCallback*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetAvailableLength(int64_t* length) override;
  HRESULT __stdcall Reserved7() override { return E_NOTIMPL; }
  HRESULT __stdcall Reserved8() override { return E_NOTIMPL; }
  HRESULT __stdcall SetRangeRequests(bool) override { return E_NOTIMPL; }

  // IStreamFailure: set by the download before it stops, so a reader that finds the end already
  // knows whether the stream broke off.
  HRESULT __stdcall GetFailure() override { return failure_; }

  // For tests: the bytes downloaded so far, and whether the download has ended.
  int64_t downloaded() const { return downloaded_; }
  bool stopped() const { return stopped_; }

 private:
  struct Bare {};
  explicit RealTimeStreamCache(Bare);

  HRESULT ReadStream(void* buffer, int32_t count, uint32_t* bytes_read) override;
  HRESULT ReadBuffered(void* buffer, int32_t count, uint32_t* bytes_read) override {
    return ReadStream(buffer, count, bytes_read);
  }

  // Worker thread.
  void Connect(const std::wstring& url);
  bool FetchPlaylist(const std::string& url, std::deque<std::string>& urls);
  // Makes the stream for `url` with the options' protocol type and starts it; > 0 on success.
  int StartStream(net::net_url& url);
  void Download();
  int WriteChunk(int count);
  HRESULT CreateSegmentFile();

  // Reader.
  HRESULT OpenSegmentForReading();
  // S_OK with 0 bytes when the data is not there yet.
  HRESULT ReadCached(std::byte* buffer, int32_t count, int32_t& bytes);
  // Waits up to `wait` for more data or an abort; false on an abort.
  bool WaitForData(std::chrono::milliseconds wait);

  std::unique_ptr<net::net_stream> stream_;
  std::unique_ptr<net::net_url> url_;
  std::unique_ptr<net::net_options> options_;
  base::WaitableEvent abort_event_;
  std::atomic<int64_t> read_position_ = 0;
  int64_t reader_offset_ = 0;  // In the reader's segment file.
  std::atomic<int64_t> downloaded_ = 0;
  uint32_t writer_bytes_ = 0;  // In the writer's segment file.
  std::atomic<int64_t> content_length_ = kUnknownStreamLength;
  base::ScopedHandle writer_;
  base::ScopedHandle reader_;
  std::wstring newest_segment_;  // Until the reader opens it; under `segment_lock_`.
  std::vector<char> transfer_;
  const uint32_t segment_size_;
  std::atomic<bool> stopped_ = false;
  std::atomic<HRESULT> failure_ = S_OK;
  base::Lock segment_lock_;
  base::Lock stream_lock_;
  // Wakes a waiting reader when the connect or the download ends. New data is found by the
  // reader's 10 ms steps instead: a wake for every chunk costs more than it saves, as the reader
  // then takes one small chunk per wake.
  base::WaitableEvent data_event_{base::WaitableEvent::Mode::kAutoReset};
  // Wakes a writer that waits for the reader to move on.
  base::WaitableEvent reader_moved_{base::WaitableEvent::Mode::kAutoReset};
  base::WaitableEvent shutdown_;
  SETranslatedThread thread_{"RealTimeStreamCache"};
};

// The stream of the network cache for a URL, or null with the failure in `result`.
ComPtr<ISourceStream> OpenNetworkStream(const std::wstring& url, HRESULT& result);

// The cache's escaping of a URL: its UTF-8 bytes, with a space and every byte that may not stand
// in a URL as %XX, while delimiters and valid %XX stay as they are.
std::string EscapeUrl(const std::wstring& url);

// The first URL that begins with "mms" or "rtsp", else the last one; removed from the list.
std::string TakePreferredUrl(std::deque<std::string>& urls);

}  // namespace tarvo
