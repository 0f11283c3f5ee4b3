// The stream object of one connection, and the seam that every transport plugs into: a transport
// derives from net_stream and supplies start, read and close.
//
// A stream is used by one thread at a time. The one action from another thread is
// net_cancel::cancel, which makes every wait of the stream's sockets return at once with an error.
#pragma once

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/waitable_event.h"
#include "network/net_core.h"

namespace tarvo::net {

// Wakes the socket waits of a stream. Any thread; shared by the stream and its owner.
class net_cancel {
 public:
  void cancel() {
    cancelled_ = true;
    event_.Signal();
  }
  bool cancelled() const { return cancelled_; }
  HANDLE event() const { return event_.handle(); }

 private:
  std::atomic<bool> cancelled_ = false;
  base::WaitableEvent event_;
};

// Where a stream connects: the server itself, or the proxy that stands in front of it.
struct net_server_info {
  std::string connect_host;  // The server host or the proxy host.
  int connect_port = 0;
  std::string server_host;
  int server_port = 0;
  std::string proxy_host;  // Empty when there is no proxy.
  int proxy_port = 0;
};

// `port` 0 means `default_port`. With a proxy host the connection goes to the proxy.
void net_server_info_set(net_server_info& info, std::string_view host, int port, int default_port,
                         std::string_view proxy_host = {}, int proxy_port = 0);

// A socket with bytes already received (or pushed back) that reads deliver before receiving again.
struct net_socket {
  net_socket();
  net_socket(const net_socket&) = delete;
  net_socket& operator=(const net_socket&) = delete;
  ~net_socket();

  // Closes the socket, when one is open, and drops the pending bytes.
  void close();

  SOCKET socket = INVALID_SOCKET;
  std::vector<char> buffer;  // kBufferSize, allocated on first use.
  size_t pending = 0;
  size_t offset = 0;
  std::shared_ptr<net_cancel> cancel;
};

// Bytes that a transport has prepared (a file header, the rest of a packet that did not fit the
// caller's buffer), which its read delivers first. Holds at most kBufferSize bytes.
class net_pending_output {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // False, with nothing added, when the bytes would not fit.
  bool push(std::span<const char> bytes);
  // `bytes`, then zeros up to `padded_size` (an ASF packet shorter than the announced size).
  bool push_padded(std::span<const char> bytes, size_t padded_size);
  // Moves up to `size` bytes out and returns their number.
  int take(char* out, int size);
  void clear() { count_ = offset_ = 0; }

 private:
  std::vector<char> data_;
  size_t offset_ = 0;
  size_t count_ = 0;
};

struct net_control {
  int packet_size = 0;         // ASF packet size (MMS, Windows Media RTSP).
  int64_t content_length = 0;  // 0 when not announced.
  int packets = 0;             // Packets or chunks received.
  net_pending_output output;
  unsigned bandwidth = 0;  // Bits per second.
  int status = kStatusStarting;
  std::string location;  // Of a redirect.
};

struct net_resume {
  bool resumed = false;  // The server accepted the range.
  uint64_t offset = 0;
};

class net_stream {
 public:
  net_stream();
  net_stream(const net_stream&) = delete;
  net_stream& operator=(const net_stream&) = delete;
  // Frees everything that the stream owns and closes its sockets; call close() first to say
  // goodbye to the server.
  virtual ~net_stream();

  // Greater than 0: connected and streaming. Sets the status to 0 first, and to 1 on success.
  virtual int start() = 0;
  // Greater than 0: a byte count; 0: no data now or the end (the status tells which); less than
  // 0: an error.
  virtual int read(char* buffer, int size) = 0;
  // Says goodbye to the server (QUIT, TEARDOWN) and closes the sockets.
  virtual void close() { sock.close(); }

  net_server_info server;
  net_socket sock;
  net_control control;
  net_resume resume;
  std::string local_file;          // For resuming; never set by the cache.
  net_options* options = nullptr;  // Not owned.
  net_url* url = nullptr;          // Not owned.
};

// The stream of the transport that `options.protocol_type` names, with the options and URL
// stored; null for an unknown type.
std::unique_ptr<net_stream> net_stream_create(net_options& options, net_url& url);

// The transports' constructors, for net_stream_create.
std::unique_ptr<net_stream> http_stream_new();
std::unique_ptr<net_stream> ftp_stream_new();
std::unique_ptr<net_stream> rtsp_stream_new();
std::unique_ptr<net_stream> mmst_stream_new();
std::unique_ptr<net_stream> mmsh_stream_new();

}  // namespace tarvo::net
