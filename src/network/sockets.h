// TCP for the transports: connects with a time-out, receives that give up after 15 s without data,
// buffered reads through a stream's read-ahead bytes, listening sockets, and the HTTP CONNECT and
// SOCKS5 proxy clients.
//
// Every wait also ends, with an error, when the socket record's net_cancel is cancelled, so that
// an owner on another thread can stop a stream that blocks on the network. Socket errors are
// printed to standard error with the system's error number.
#pragma once

#include "network/net_stream.h"

namespace tarvo::net {

inline constexpr double kConnectSeconds = 12.0;
inline constexpr double kReceiveSeconds = 15.0;

// Closes an open socket; INVALID_SOCKET is ignored.
void net_close(SOCKET socket);

// A connected socket, or INVALID_SOCKET. `record`'s net_cancel ends the wait.
SOCKET net_connect(net_socket& record, const std::string& host, int port);
SOCKET net_connect_timed(net_socket& record, const std::string& host, int port, double seconds);

// Bytes, 0 at the end of the connection, -1 on an error, a cancel or after 15 s without data.
int net_recv(SOCKET socket, char* buffer, int size, const net_cancel* cancel);
// Sends all of `size` bytes; the count, or -1.
int net_send(SOCKET socket, const char* buffer, int size, const net_cancel* cancel);
int net_send(net_socket& record, std::string_view text);

// Pending bytes first; then, when none came or more are ready at once, one receive. Bytes or -1.
int net_read(net_socket& record, char* buffer, int size);
// Exactly `size` bytes unless the connection ends first (a short count) or fails (-1).
int net_read_exact(net_socket& record, char* buffer, int size);
// Puts bytes back in front of the pending ones. The new pending count, or -1 when they would not
// fit the read-ahead buffer.
int net_unread(net_socket& record, const char* bytes, int size);

// Greater than 0 when data can be read within `seconds`, 0 when not, -1 on an error or a cancel.
int stream_check_data(double seconds, SOCKET socket, const net_cancel* cancel = nullptr);
// 1 when read-ahead bytes are pending, else stream_check_data.
int net_has_data(net_socket& record, double seconds);

// Appends to `out` up to and including the next `delimiter`, taking pending bytes first. The
// length of `out` when the delimiter came; 0 when the connection ended first; -1 on an error or
// when `out` would pass `limit` bytes.
int net_read_until(net_socket& record, char delimiter, std::string& out, size_t limit);

// A line ended by CR LF, without them, shorter than `capacity`. Its length; 0 when the connection
// ends before its first byte; -1 on an error, a bare CR, or a line too long.
int net_read_line(net_socket& record, std::string& line, size_t capacity = 1024);

// A listening socket on `port` for `family` (AF_INET, AF_INET6), or INVALID_SOCKET.
SOCKET net_listen(int family, int port, const sockaddr* local = nullptr);
// Waits up to 15 s for a connection. `accept_from` (optional) is the only peer address taken.
SOCKET net_accept(SOCKET listener, const net_cancel* cancel, const sockaddr* accept_from = nullptr);

enum proxy_kind : int { kProxySocks5 = 1, kProxyHttp = 2 };

// A socket connected to the target through the proxy, or INVALID_SOCKET.
SOCKET net_proxy_connect(const std::string& proxy_host, int proxy_port, net_socket& record,
                         const std::string& target_host, int target_port, const std::string& user,
                         const std::string& password, int kind);
SOCKET net_http_tunnel(const std::string& proxy_host, net_socket& record,
                       const std::string& target_host, int target_port, int proxy_port,
                       const std::string& user, const std::string& password);
SOCKET net_socks5_connect(net_socket& record, int proxy_port, const std::string& target_host,
                          int target_port, const std::string& proxy_host, const std::string& user,
                          const std::string& password);

// The parts of a proxy URL ("proxy://[user[:password]@]host[:port]"); empty host when it has none.
struct proxy_address {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};
proxy_address net_parse_proxy_url(const std::string& proxy_url, int default_port);

// The server info of HTTP and MMS over HTTP: with an HTTP proxy URL the requests go to the proxy.
void net_server_info_set_proxy(net_server_info& info, const std::string& host, int port,
                               const std::string& http_proxy_url);

// Connects `stream.sock` to the server info's connect pair, through the options' SOCKS proxy when
// there is one (and directly when it fails). The socket, or INVALID_SOCKET.
SOCKET net_connect_with_socks(net_stream& stream);

// Connects `stream.sock` to `host` and `port` through the options' SOCKS proxy, else through the
// HTTP proxy's CONNECT tunnel, and directly when there is none or it fails: the way of RTSP and
// MMS over TCP. The socket, or INVALID_SOCKET.
SOCKET net_connect_tunnelled(net_stream& stream, const std::string& host, int port);

}  // namespace tarvo::net
