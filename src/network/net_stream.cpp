/*
 * Creates the stream for a chosen transport and manages what every stream holds: the server or
 * proxy address, the socket record and the queue of prepared output. The queue is one fixed block
 * in which the waiting bytes lie in a single run, marked by an offset and a count.
 */
#include "network/net_stream.h"

#include <algorithm>
#include <cstring>

#include "network/sockets.h"

namespace tarvo::net {

void net_server_info_set(net_server_info& info, std::string_view host, int port, int default_port,
                         std::string_view proxy_host, int proxy_port) {
  info.server_host = host;
  info.server_port = port > 0 ? port : default_port;
  info.proxy_host = proxy_host;
  info.proxy_port = proxy_host.empty() ? 0 : proxy_port;
  info.connect_host = proxy_host.empty() ? info.server_host : info.proxy_host;
  info.connect_port = proxy_host.empty() ? info.server_port : info.proxy_port;
}

net_socket::net_socket() : cancel(std::make_shared<net_cancel>()) {}

net_socket::~net_socket() { close(); }

void net_socket::close() {
  net_close(socket);
  // Resetting the handle keeps the destructor from passing an already closed one to net_close. The
  // buffer stays allocated for reuse.
  socket = INVALID_SOCKET;
  pending = offset = 0;
}

bool net_pending_output::push(std::span<const char> bytes) {
  return push_padded(bytes, bytes.size());
}

bool net_pending_output::push_padded(std::span<const char> bytes, size_t padded_size) {
  const size_t size = std::max(bytes.size(), padded_size);
  // count_ never exceeds kBufferSize, so the subtraction can't wrap.
  if (size > kBufferSize - count_) return false;
  if (data_.size() < kBufferSize) data_.resize(kBufferSize);
  // Room at the end may be short although the total fits: with offset 600000, count 400000 and
  // size 100000, the waiting bytes slide to the front. The ranges can overlap, hence memmove.
  if (offset_ + count_ + size > data_.size()) {
    std::memmove(data_.data(), data_.data() + offset_, count_);
    offset_ = 0;
  }
  char* end = data_.data() + offset_ + count_;
  std::copy(bytes.begin(), bytes.end(), end);
  std::fill(end + bytes.size(), end + size, '\0');
  count_ += size;
  return true;
}

int net_pending_output::take(char* out, int size) {
  const size_t n = std::min(count_, static_cast<size_t>(std::max(size, 0)));
  std::memcpy(out, data_.data() + offset_, n);
  count_ -= n;
  // Starting again at 0 once drained spares the next push a move.
  offset_ = count_ == 0 ? 0 : offset_ + n;
  return static_cast<int>(n);
}

net_stream::net_stream() = default;
net_stream::~net_stream() = default;

std::unique_ptr<net_stream> net_stream_create(net_options& options, net_url& url) {
  std::unique_ptr<net_stream> stream;
  switch (options.protocol_type) {
    case kProtocolMmsTcp:
      stream = mmst_stream_new();
      break;
    case kProtocolMmsHttp:
      stream = mmsh_stream_new();
      break;
    case kProtocolHttp:
      stream = http_stream_new();
      break;
    case kProtocolRtsp:
    case kProtocolRtspOther:
    case kProtocolMms:
      stream = rtsp_stream_new();
      break;
    case kProtocolFtp:
      stream = ftp_stream_new();
      break;
    default:
      return nullptr;
  }
  if (stream) {
    // Set after construction, so a transport's constructor can't use them yet. Both objects must
    // outlive the stream.
    stream->options = &options;
    stream->url = &url;
  }
  return stream;
}

}  // namespace tarvo::net
