#include "network/cache/real_time_stream_cache.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "base/hresult.h"
#include "core/player_settings.h"
#include "core/text.h"
#include "network/sockets.h"
#include "runtime/se_translated_thread.h"
#include "sources/store_out.h"

namespace tarvo {
namespace {

constexpr int kAttemptsPerUrl = 4;
// The writer's pause after a step that brought no data, and the longest that a reader waits
// without looking at the counters again.
constexpr std::chrono::milliseconds kIdlePause{20};
constexpr std::chrono::milliseconds kReaderStep{10};

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A relative Location ("/path") taken against the URL that was redirected.
std::string ResolveLocation(const net::net_url& from, const std::string& location) {
  if (!location.empty() && location.front() == '/') {
    const size_t slash = from.rest.find('/');
    return from.scheme + "://" + from.rest.substr(0, slash) + location;
  }
  return location;
}

}  // namespace

std::string EscapeUrl(const std::wstring& url) {
  const std::string bytes = WideToCodePage(url, CP_UTF8);
  static constexpr std::string_view kKept = "-._~:/?#[]@!$&'()*+,;=";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && (std::isalnum(byte) || kKept.find(c) != std::string_view::npos)) {
      out += c;
    } else if (c == '%' && i + 2 < bytes.size() && IsHex(bytes[i + 1]) && IsHex(bytes[i + 2])) {
      out += c;
    } else {
      std::array<char, 4> escaped;
      std::snprintf(escaped.data(), escaped.size(), "%%%02X", byte);
      out += escaped.data();
    }
  }
  return out;
}

std::string TakePreferredUrl(std::deque<std::string>& urls) {
  const auto preferred = std::ranges::find_if(urls, [](const std::string& url) {
    return (url.size() > 3 && url.compare(0, 3, "mms") == 0) ||
           (url.size() > 4 && url.compare(0, 4, "rtsp") == 0);
  });
  const auto taken = preferred != urls.end() ? preferred : std::prev(urls.end());
  std::string url = std::move(*taken);
  urls.erase(taken);
  return url;
}

RealTimeStreamCache::RealTimeStreamCache(Bare) : segment_size_(0) {}

RealTimeStreamCache::RealTimeStreamCache(const std::wstring& url, HRESULT& result,
                                         uint32_t segment_size)
    : transfer_(kChunkSize), segment_size_(segment_size) {
  if (FAILED(result)) return;
  result = CreateSegmentFile();
  if (SUCCEEDED(result)) result = OpenSegmentForReading();
  if (FAILED(result)) {
    result = E_FAIL;
    return;
  }
  if (!thread_.Start()) {
    result = E_FAIL;
    return;
  }
  thread_.PostTask([this, url] {
    if (!RunGuarded([&] { Connect(url); })) stopped_ = true;
    data_event_.Signal();
  });
  thread_.PostTask([this] {
    if (!RunGuarded([&] { Download(); })) stopped_ = true;
    data_event_.Signal();
  });
}

RealTimeStreamCache::~RealTimeStreamCache() {
  stopped_ = true;
  shutdown_.Signal();
  {
    base::AutoLock hold(stream_lock_);
    // Wakes a connect or a receive that blocks the worker thread.
    if (stream_) stream_->sock.cancel->cancel();
  }
  thread_.Stop();
  if (stream_) stream_->close();
  stream_.reset();
}

int RealTimeStreamCache::Probe(const std::wstring& url) {
  RealTimeStreamCache cache{Bare{}};
  const DWORD start = GetTickCount();
  if (!RunGuarded([&] { cache.Connect(url); })) cache.stopped_ = true;
  const DWORD elapsed = GetTickCount() - start;
  if (cache.stream_) cache.stream_->close();
  return cache.stopped_ ? -1 : static_cast<int>(elapsed);
}

// --- The worker thread -------------------------------------------------------------------------

int RealTimeStreamCache::StartStream(net::net_url& url) {
  net::net_stream* stream = nullptr;
  {
    base::AutoLock hold(stream_lock_);
    if (stopped_) return -1;  // Being destroyed: no new stream.
    if (stream_) stream_->close();
    stream_ = net::net_stream_create(*options_, url);
    stream = stream_.get();
  }
  if (!stream) return -1;
  // Blocks on the network, outside the lock, so that the destructor can cancel it. Transports
  // that report a failed start as negative (RTSP) get their further attempts too.
  return std::max(stream->start(), 0);
}

void RealTimeStreamCache::Connect(const std::wstring& wide_url) {
  const std::string url = EscapeUrl(wide_url);
  if (url.find("://") == std::string::npos) {
    stopped_ = true;
    return;
  }
  options_ = net::net_options_new();
  if (const ProxySettings proxy = PlayerSettings::Get().GetProxy(); proxy.enabled) {
    const std::string proxy_url = "proxy://" + WideToNarrowLocale(proxy.address);
    if (proxy.type == ProxySettings::kHttp) options_->http_proxy = proxy_url;
    if (proxy.type == ProxySettings::kSocks5) options_->socks_proxy = proxy_url;
  }

  std::deque<std::string> urls;
  if (net::net_is_playlist(url)) {
    if (!FetchPlaylist(url, urls)) {
      stopped_ = true;
      return;
    }
  } else {
    urls.push_back(url);
  }

  while (!urls.empty() && !stopped_) {
    auto parsed = net::net_url_parse(TakePreferredUrl(urls));
    if (!parsed || net::net_is_playlist(parsed->url) || parsed->protocol == 0) continue;
    options_->protocol_type = parsed->protocol;
    const bool mms = parsed->protocol == net::kProtocolMms;
    for (int attempt = 1; attempt <= kAttemptsPerUrl && !stopped_; ++attempt) {
      const int started = StartStream(*parsed);
      if (started < 0) break;
      base::AutoLock hold(stream_lock_);
      if (started > 0) {
        const int64_t length = stream_->control.content_length;
        content_length_ = length > 0 ? length : kUnknownStreamLength;
        url_ = std::move(parsed);
        return;
      }
      if (stream_->control.status == net::kStatusRedirect) {
        auto location = net::net_url_parse(ResolveLocation(*parsed, stream_->control.location));
        if (!location || location->protocol == 0) break;
        // The location's host, port and path, over the same protocol: an MMS-over-HTTP server
        // that sends its listeners to an http:// location still speaks MMS over HTTP there.
        net::net_url_copy(*location, *parsed);
      } else if (mms) {
        options_->protocol_type = attempt == 1 ? net::kProtocolMmsHttp : net::kProtocolMmsTcp;
      } else if (options_->protocol_type == net::kProtocolHttp) {
        options_->protocol_type = net::kProtocolMmsHttp;
      }
    }
  }
  stopped_ = true;
}

bool RealTimeStreamCache::FetchPlaylist(const std::string& url_text,
                                        std::deque<std::string>& urls) {
  if (stopped_) return false;
  // Kept while the stream that served the playlist stays the current one.
  url_ = net::net_url_parse(url_text);
  net::net_url* url = url_.get();
  if (!url) return false;
  options_->protocol_type = url->protocol;
  for (int attempt = 1; attempt <= kAttemptsPerUrl; ++attempt) {
    const int started = StartStream(*url);
    if (started < 0) return false;
    net::net_stream& stream = *stream_;
    if (started > 0) {
      // All of it, up to the limit, whether or not the server gave a length.
      const int64_t length = stream.control.content_length;
      const size_t limit = length > 0 && length < static_cast<int64_t>(net::kMaxPlaylistSize)
                               ? static_cast<size_t>(length)
                               : net::kMaxPlaylistSize;
      std::string text(limit, '\0');
      size_t filled = 0;
      while (filled < limit) {
        const int got = stream.read(text.data() + filled, static_cast<int>(limit - filled));
        if (got <= 0) break;
        filled += got;
      }
      if (filled == 0) return false;
      text.resize(filled);
      return net::net_extract_playlist_urls(urls, text) > 0;
    }
    if (stream.control.status != net::kStatusRedirect) return false;
    auto location = net::net_url_parse(ResolveLocation(*url, stream.control.location));
    if (!location || location->protocol == 0) return false;
    net::net_url_copy(*location, *url);
    // The stream keeps pointing at `url`, which now holds the location; the protocol stays.
  }
  return false;
}

void RealTimeStreamCache::Download() {
  // Set once the announced length has come: the next chunk looks for bytes beyond it, which some
  // servers send, and nothing there ends the download.
  bool past_length = false;
  while (!stopped_) {
    if (writer_bytes_ >= segment_size_) {
      // A new file only while the reader is less than a segment behind, so that at most two
      // exist and the one that the reader has yet to open is never closed unread. This holds
      // for the look beyond the announced length too.
      if (downloaded_ - read_position_ >= segment_size_) {
        const HANDLE wakes[] = {reader_moved_.handle(), shutdown_.handle()};
        WaitForMultipleObjects(2, wakes, FALSE, static_cast<DWORD>(kIdlePause.count()));
        continue;
      }
      if (FAILED(CreateSegmentFile())) break;
    }
    const int room =
        static_cast<int>(std::min<uint32_t>(kChunkSize, segment_size_ - writer_bytes_));
    const int got = WriteChunk(room);
    if (got < 0) {
      // Once all that was announced has come, a connection that then fails has lost nothing.
      if (!past_length && !stopped_) {
        failure_ = stream_->control.status == net::kStatusCutShort ? kStreamCutShort
                                                                   : kStreamReceiveFailed;
      }
      break;
    }
    if (got == 0) {
      // The download is complete, or a stream of unknown length came to its end.
      if (past_length || stream_->control.status == net::kStatusEnd) break;
      shutdown_.WaitFor(kIdlePause);
      continue;
    }
    const int64_t length = content_length_;
    if (past_length || (length != kUnknownStreamLength && downloaded_ > length)) {
      content_length_ = kUnknownStreamLength;
      past_length = false;
    } else if (downloaded_ == length) {
      past_length = true;
    }
  }
  stopped_ = true;
  data_event_.Signal();
}

int RealTimeStreamCache::WriteChunk(int count) {
  const int got = stream_->read(transfer_.data(), count);
  if (got <= 0) return got;
  if (got > count) return -1;
  DWORD written = 0;
  if (!WriteFile(writer_.get(), transfer_.data(), static_cast<DWORD>(got), &written, nullptr) ||
      written != static_cast<DWORD>(got)) {
    return -1;
  }
  writer_bytes_ += got;
  downloaded_ += got;
  return got;
}

HRESULT RealTimeStreamCache::CreateSegmentFile() {
  base::AutoLock hold(segment_lock_);
  std::array<wchar_t, 256> folder;
  const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0 || length >= folder.size()) return E_FAIL;
  std::array<wchar_t, MAX_PATH> name;
  if (GetTempFileNameW(folder.data(), L"", 0, name.data()) == 0) return E_FAIL;
  base::ScopedHandle file(
      CreateFileW(name.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!file) {
    DeleteFileW(name.data());
    return E_FAIL;
  }
  writer_ = std::move(file);
  newest_segment_ = name.data();
  writer_bytes_ = 0;
  return S_OK;
}

// --- The reader --------------------------------------------------------------------------------

HRESULT RealTimeStreamCache::OpenSegmentForReading() {
  base::AutoLock hold(segment_lock_);
  if (newest_segment_.empty()) return E_FAIL;
  const std::wstring name = std::exchange(newest_segment_, {});
  base::ScopedHandle file(CreateFileW(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return E_FAIL;
  reader_ = std::move(file);  // Closing the old one deletes its file.
  reader_offset_ = 0;
  reader_moved_.Signal();
  return S_OK;
}

HRESULT RealTimeStreamCache::ReadCached(std::byte* buffer, int32_t count, int32_t& bytes) {
  bytes = 0;
  const int64_t position = read_position_;
  const bool stopped = stopped_;  // Read before the total, so that no last chunk is missed.
  const int64_t available = downloaded_ - position;
  if (available <= 0) return stopped ? E_FAIL : S_OK;
  if (reader_offset_ >= segment_size_) {
    bool has_next;
    {
      base::AutoLock hold(segment_lock_);
      has_next = !newest_segment_.empty();
    }
    // The writer makes the next file just after it has filled this one.
    if (!has_next) return S_OK;
    RETURN_IF_FAILED(OpenSegmentForReading());
  }
  const auto n = static_cast<DWORD>(
      std::min<int64_t>({count, available, int64_t{segment_size_} - reader_offset_}));
  DWORD read = 0;
  if (!reader_ || !ReadFile(reader_.get(), buffer, n, &read, nullptr) || read != n) return E_FAIL;
  read_position_ = position + n;
  reader_offset_ += n;
  bytes = static_cast<int32_t>(n);
  return S_OK;
}

bool RealTimeStreamCache::WaitForData(std::chrono::milliseconds wait) {
  const HANDLE wakes[] = {abort_event_.handle(), data_event_.handle()};
  return WaitForMultipleObjects(2, wakes, FALSE, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0;
}

HRESULT RealTimeStreamCache::ReadStream(void* buffer, int32_t count, uint32_t* bytes_read) {
  if (count <= 0) return StoreOut(0u, bytes_read), S_OK;
  if (!buffer) return E_POINTER;
  auto* out = static_cast<std::byte*>(buffer);
  int32_t delivered = 0;
  HRESULT result = S_OK;
  while (true) {
    int32_t got = 0;
    result = ReadCached(out + delivered, count - delivered, got);
    delivered += got;
    if (FAILED(result) || delivered == count) break;
    if (got == 0 && !WaitForData(kReaderStep)) {
      result = S_FALSE;  // Aborted, with what had come.
      break;
    }
  }
  if (bytes_read) *bytes_read = static_cast<uint32_t>(delivered);
  return result;
}

HRESULT RealTimeStreamCache::Seek(int64_t position) {
  const int64_t current = read_position_;
  const int64_t segment_start = current - reader_offset_;
  if (position > downloaded_ || position < segment_start) return E_FAIL;
  if (position == current) return S_OK;
  int64_t offset = position - segment_start;
  if (offset > segment_size_) {
    // In the next file; the one after that cannot have been made yet.
    if (FAILED(OpenSegmentForReading())) return E_FAIL;
    offset -= segment_size_;
  }
  // At the very end of a file the reader moves on with its next read.
  if (offset < segment_size_ || segment_size_ == 0) {
    LARGE_INTEGER to{.QuadPart = offset};
    if (!SetFilePointerEx(reader_.get(), to, nullptr, FILE_BEGIN)) return E_FAIL;
  }
  reader_offset_ = offset;
  read_position_ = position;
  reader_moved_.Signal();
  return S_OK;
}

HRESULT RealTimeStreamCache::Abort() {
  abort_event_.Signal();
  return S_OK;
}

HRESULT RealTimeStreamCache::Resume() {
  abort_event_.Reset();
  return S_OK;
}

HRESULT RealTimeStreamCache::GetLength(int64_t* length) {
  return StoreOut(downloaded_ > 0 ? content_length_.load() : kUnknownStreamLength, length);
}

HRESULT RealTimeStreamCache::GetPosition(int64_t* position) {
  return StoreOut(read_position_.load(), position);
}

HRESULT RealTimeStreamCache::IsEndOfStream(bool* at_end) {
  const bool stopped = stopped_;
  return StoreOut(stopped && read_position_ >= downloaded_, at_end);
}

HRESULT RealTimeStreamCache::GetBufferedLength(int64_t position, int64_t* length) {
  return StoreOut(downloaded_ - position, length);
}

HRESULT RealTimeStreamCache::GetAvailableLength(int64_t* length) {
  return StoreOut(downloaded_ - read_position_, length);
}

ComPtr<ISourceStream> OpenNetworkStream(const std::wstring& url, HRESULT& result) {
  result = S_OK;
  auto cache = MakeCom<RealTimeStreamCache>(url, result);
  if (FAILED(result)) return nullptr;
  return ComPtr<ISourceStream>(cache.get());
}

}  // namespace tarvo
