#include "network/sockets.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/run_once.h"

namespace tarvo::net {
namespace {

using Clock = std::chrono::steady_clock;

void PrintError(const char* what) { std::fprintf(stderr, "%s: %d\n", what, WSAGetLastError()); }

void Startup() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  base::RunOnce(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// What one buffered read asks the system for when nothing is pending.
constexpr size_t kReadAhead = 256 * 1024;

// The connected socket of a proxy client's own record, with what that record read ahead of the
// target's bytes, which `record` then delivers first.
SOCKET HandOver(net_socket& from, net_socket& to) {
  if (from.pending > 0 &&
      net_unread(to, from.buffer.data() + from.offset, static_cast<int>(from.pending)) < 0) {
    return INVALID_SOCKET;  // The record destroys its socket.
  }
  return std::exchange(from.socket, INVALID_SOCKET);
}

DWORD Milliseconds(double seconds) { return static_cast<DWORD>(std::max(seconds, 0.0) * 1000); }

enum class Readiness { kRead, kWrite };

// 1 ready, 0 no (without waiting), -1 a failed connect or a select error.
int Poll(SOCKET socket, Readiness readiness) {
  fd_set set, errors;
  FD_ZERO(&set);
  FD_ZERO(&errors);
  FD_SET(socket, &set);
  FD_SET(socket, &errors);
  timeval zero{};
  const int result = readiness == Readiness::kRead ? select(0, &set, nullptr, nullptr, &zero)
                                                   : select(0, nullptr, &set, &errors, &zero);
  if (result == SOCKET_ERROR) return -1;
  // A connect that failed shows up among the errors.
  if (readiness == Readiness::kWrite && FD_ISSET(socket, &errors)) return -1;
  return FD_ISSET(socket, &set) ? 1 : 0;
}

// Waits until the socket is readable (or writable) or the time is up. 1 ready, 0 time-out, -1 an
// error or a cancel.
int WaitFor(SOCKET socket, Readiness readiness, double seconds, const net_cancel* cancel) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(Milliseconds(seconds));
  while (true) {
    if (cancel && cancel->cancelled()) return -1;
    if (const int ready = Poll(socket, readiness); ready != 0) return ready;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) return -1;
    const long events = readiness == Readiness::kRead ? FD_READ | FD_CLOSE | FD_ACCEPT
                                                      : FD_WRITE | FD_CONNECT | FD_CLOSE;
    WSAEventSelect(socket, event, events);
    // The event is recorded at once for a condition that already holds, so nothing slips
    // between the poll and the wait.
    const HANDLE handles[] = {event, cancel ? cancel->event() : event};
    WaitForMultipleObjects(cancel ? 2 : 1, handles, FALSE, static_cast<DWORD>(left));
    WSAEventSelect(socket, nullptr, 0);
    WSACloseEvent(event);
  }
}

bool SetNonBlocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

int SendAll(net_socket& record, std::span<const unsigned char> bytes) {
  return net_send(record.socket, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), record.cancel.get());
}

}  // namespace

void net_close(SOCKET socket) {
  if (socket != INVALID_SOCKET) closesocket(socket);
}

SOCKET net_connect(net_socket& record, const std::string& host, int port) {
  return net_connect_timed(record, host, port, kConnectSeconds);
}

SOCKET net_connect_timed(net_socket& record, const std::string& host, int port, double seconds) {
  if (port > 65535 || port <= 0 || host.empty()) return INVALID_SOCKET;
  Startup();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    return INVALID_SOCKET;
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, &freeaddrinfo);
  SOCKET socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (socket == INVALID_SOCKET) {
    PrintError("socket() failed");
    return INVALID_SOCKET;
  }
  if (!SetNonBlocking(socket) ||
      (connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == SOCKET_ERROR &&
       WSAGetLastError() != WSAEWOULDBLOCK) ||
      WaitFor(socket, Readiness::kWrite, seconds, record.cancel.get()) <= 0) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  int error = 0;
  int size = sizeof(error);
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
      error != 0) {
    closesocket(socket);
    return INVALID_SOCKET;
  }
  return socket;
}

int net_recv(SOCKET socket, char* buffer, int size, const net_cancel* cancel) {
  while (true) {
    if (cancel && cancel->cancelled()) return -1;
    // The socket does not block: data that is there comes without a wait.
    const int received = recv(socket, buffer, size, 0);
    if (received != SOCKET_ERROR) return received;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      PrintError("recv() failed");
      return -1;
    }
    const int ready = WaitFor(socket, Readiness::kRead, kReceiveSeconds, cancel);
    if (ready < 0) {
      if (!cancel || !cancel->cancelled()) PrintError("select() failed");
      return -1;
    }
    if (ready == 0) return -1;  // 15 s without data.
  }
}

int net_send(SOCKET socket, const char* buffer, int size, const net_cancel* cancel) {
  int sent = 0;
  while (sent < size) {
    const int result = send(socket, buffer + sent, size - sent, 0);
    if (result != SOCKET_ERROR) {
      sent += result;
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK ||
        WaitFor(socket, Readiness::kWrite, kReceiveSeconds, cancel) <= 0) {
      PrintError("send() failed");
      return -1;
    }
  }
  return sent;
}

int net_send(net_socket& record, std::string_view text) {
  return net_send(record.socket, text.data(), static_cast<int>(text.size()), record.cancel.get());
}

int net_read(net_socket& record, char* buffer, int size) {
  if (size <= 0) return 0;
  int total = 0;
  if (record.pending > 0) {
    const size_t n = std::min(record.pending, static_cast<size_t>(size));
    std::memcpy(buffer, record.buffer.data() + record.offset, n);
    record.pending -= n;
    record.offset = record.pending == 0 ? 0 : record.offset + n;
    total = static_cast<int>(n);
    if (total == size || stream_check_data(0, record.socket) <= 0) return total;
  }
  if (total > 0 || static_cast<size_t>(size) >= kReadAhead) {
    const int received = net_recv(record.socket, buffer + total, size - total, record.cancel.get());
    if (received < 0) return total > 0 ? total : -1;
    return total + received;
  }
  // One receive takes all that has come, so that the small reads of a transport (a chunk head, a
  // packet, the cache's chunks) are served from memory: a system call for each of them costs more
  // than the copy.
  if (record.buffer.size() < kBufferSize) record.buffer.resize(kBufferSize);
  const int received = net_recv(record.socket, record.buffer.data(), static_cast<int>(kReadAhead),
                                record.cancel.get());
  if (received <= 0) return received;
  const size_t n = std::min(static_cast<size_t>(received), static_cast<size_t>(size));
  std::memcpy(buffer, record.buffer.data(), n);
  record.pending = static_cast<size_t>(received) - n;
  record.offset = record.pending == 0 ? 0 : n;
  return static_cast<int>(n);
}

int net_read_exact(net_socket& record, char* buffer, int size) {
  int total = 0;
  while (total < size) {
    const int got = net_read(record, buffer + total, size - total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

int net_unread(net_socket& record, const char* bytes, int size) {
  if (size <= 0) return static_cast<int>(record.pending);
  if (record.buffer.size() < kBufferSize) record.buffer.resize(kBufferSize);
  const size_t n = static_cast<size_t>(size);
  if (record.pending + n > kBufferSize) return -1;
  if (record.offset >= n) {
    record.offset -= n;
  } else {
    std::memmove(record.buffer.data() + n, record.buffer.data() + record.offset, record.pending);
    record.offset = 0;
  }
  std::memcpy(record.buffer.data() + record.offset, bytes, n);
  record.pending += n;
  return static_cast<int>(record.pending);
}

int stream_check_data(double seconds, SOCKET socket, const net_cancel* cancel) {
  if (socket == INVALID_SOCKET) return -1;
  if (seconds <= 0) {
    const int ready = Poll(socket, Readiness::kRead);
    if (ready < 0) PrintError("stream_check_data: select() failed");
    return ready;
  }
  return WaitFor(socket, Readiness::kRead, seconds, cancel);
}

int net_has_data(net_socket& record, double seconds) {
  return record.pending > 0 ? 1 : stream_check_data(seconds, record.socket, record.cancel.get());
}

int net_read_until(net_socket& record, char delimiter, std::string& out, size_t limit) {
  while (true) {
    if (record.pending > 0) {
      const char* start = record.buffer.data() + record.offset;
      const char* found = static_cast<const char*>(std::memchr(start, delimiter, record.pending));
      const size_t n = found ? static_cast<size_t>(found - start) + 1 : record.pending;
      if (out.size() + n > limit) return -1;
      out.append(start, n);
      record.pending -= n;
      record.offset = record.pending == 0 ? 0 : record.offset + n;
      if (found) return static_cast<int>(out.size());
    }
    if (record.buffer.size() < kBufferSize) record.buffer.resize(kBufferSize);
    const int got = net_recv(record.socket, record.buffer.data(), 8192, record.cancel.get());
    if (got <= 0) return got;
    record.offset = 0;
    record.pending = static_cast<size_t>(got);
  }
}

int net_read_line(net_socket& record, std::string& line, size_t capacity) {
  line.clear();
  while (true) {
    char c;
    const int got = net_read(record, &c, 1);
    if (got < 0) return -1;
    if (got == 0) return line.empty() ? 0 : -1;
    if (c == '\r') {
      if (net_read(record, &c, 1) != 1 || c != '\n') return -1;
      return static_cast<int>(line.size());
    }
    line += c;
    if (line.size() >= capacity) return -1;
  }
}

SOCKET net_listen(int family, int port, const sockaddr* local) {
  Startup();
  sockaddr_storage address{};
  int size = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (local) v4 = *reinterpret_cast<const sockaddr_in*>(local);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<u_short>(port));
    size = sizeof(sockaddr_in);
  } else if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (local) v6 = *reinterpret_cast<const sockaddr_in6*>(local);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<u_short>(port));
    size = sizeof(sockaddr_in6);
  } else {
    return INVALID_SOCKET;
  }
  SOCKET socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) {
    PrintError("socket() failed");
    return INVALID_SOCKET;
  }
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    PrintError("bind() failed");
  } else if (listen(socket, 1) != 0) {
    PrintError("listen() failed");
  } else if (SetNonBlocking(socket)) {
    return socket;
  }
  closesocket(socket);
  return INVALID_SOCKET;
}

SOCKET net_accept(SOCKET listener, const net_cancel* cancel, const sockaddr* accept_from) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(15);
  while (true) {
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0 || WaitFor(listener, Readiness::kRead, left, cancel) <= 0) break;
    sockaddr_storage peer{};
    int size = sizeof(peer);
    const SOCKET socket = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    if (socket == INVALID_SOCKET) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      break;
    }
    bool allowed = true;
    if (accept_from && accept_from->sa_family == AF_INET && peer.ss_family == AF_INET) {
      allowed = reinterpret_cast<const sockaddr_in*>(accept_from)->sin_addr.s_addr ==
                reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
    } else if (accept_from && accept_from->sa_family == AF_INET6 && peer.ss_family == AF_INET6) {
      allowed = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(accept_from)->sin6_addr,
                            &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr,
                            sizeof(in6_addr)) == 0;
    } else if (accept_from) {
      allowed = false;
    }
    // Anyone else who connects first is turned away: the file is only for the server.
    if (allowed && SetNonBlocking(socket)) return socket;
    closesocket(socket);
  }
  PrintError("accept() failed");
  return INVALID_SOCKET;
}

SOCKET net_proxy_connect(const std::string& proxy_host, int proxy_port, net_socket& record,
                         const std::string& target_host, int target_port, const std::string& user,
                         const std::string& password, int kind) {
  switch (kind) {
    case kProxySocks5:
      return net_socks5_connect(record, proxy_port, target_host, target_port, proxy_host, user,
                                password);
    case kProxyHttp:
      return net_http_tunnel(proxy_host, record, target_host, target_port, proxy_port, user,
                             password);
    default:
      return INVALID_SOCKET;
  }
}

SOCKET net_http_tunnel(const std::string& proxy_host, net_socket& record,
                       const std::string& target_host, int target_port, int proxy_port,
                       const std::string& user, const std::string& password) {
  if (proxy_host.empty() || target_host.empty() || target_port <= 0) return INVALID_SOCKET;
  if (!net_is_safe_text(target_host) || !net_is_safe_text(user) || !net_is_safe_text(password)) {
    return INVALID_SOCKET;
  }
  net_socket tunnel;
  tunnel.cancel = record.cancel;
  tunnel.socket = net_connect(tunnel, proxy_host, proxy_port > 0 ? proxy_port : 8080);
  if (tunnel.socket == INVALID_SOCKET) return INVALID_SOCKET;
  std::string authorization;
  if (!user.empty()) {
    authorization = "Proxy-Authorization: Basic " +
                    net_base64_encode(password.empty() ? user : user + ":" + password) + "\r\n";
  }
  const std::string request = "CONNECT " + target_host + ":" + std::to_string(target_port) +
                              " HTTP/1.1\r\nAccept: */*\r\nContent-Type: text/html\r\n" +
                              authorization +
                              "Proxy-Connection: Keep-Alive\r\nContent-length: 0\r\n\r\n";
  if (net_send(tunnel, request) < 0) return INVALID_SOCKET;
  std::string line;
  int major = 0, minor = 0, status = 0;
  if (net_read_line(tunnel, line) <= 0 ||
      std::sscanf(line.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3 || status < 200 ||
      status > 299) {
    return INVALID_SOCKET;
  }
  for (int lines = 0;; ++lines) {
    const int length = net_read_line(tunnel, line);
    if (length < 0 || lines > 100) return INVALID_SOCKET;
    if (length == 0) break;
  }
  return HandOver(tunnel, record);
}

SOCKET net_socks5_connect(net_socket& record, int proxy_port, const std::string& target_host,
                          int target_port, const std::string& proxy_host, const std::string& user,
                          const std::string& password) {
  if (proxy_host.empty() || target_host.empty() || target_port <= 0 || target_port > 65535) {
    return INVALID_SOCKET;
  }
  // Each of these goes behind a length byte.
  if (target_host.size() > 255 || user.size() > 255 || password.size() > 255) {
    return INVALID_SOCKET;
  }
  net_socket proxy;
  proxy.cancel = record.cancel;
  proxy.socket = net_connect(proxy, proxy_host, proxy_port > 0 ? proxy_port : 1080);
  if (proxy.socket == INVALID_SOCKET) return INVALID_SOCKET;
  const auto receive = [&](size_t count) {
    std::vector<unsigned char> bytes(count);
    if (net_read_exact(proxy, reinterpret_cast<char*>(bytes.data()), static_cast<int>(count)) !=
        static_cast<int>(count)) {
      bytes.clear();
    }
    return bytes;
  };

  static constexpr unsigned char kGreeting[] = {5, 2, 0, 2};
  if (SendAll(proxy, kGreeting) < 0) return INVALID_SOCKET;
  const auto choice = receive(2);
  if (choice.size() != 2 || choice[0] != 5 || (choice[1] != 0 && choice[1] != 2)) {
    return INVALID_SOCKET;
  }
  if (choice[1] == 2) {
    std::vector<unsigned char> login = {1, static_cast<unsigned char>(user.size())};
    login.insert(login.end(), user.begin(), user.end());
    login.push_back(static_cast<unsigned char>(password.size()));
    login.insert(login.end(), password.begin(), password.end());
    if (SendAll(proxy, login) < 0) return INVALID_SOCKET;
    const auto status = receive(2);
    if (status.size() != 2 || status[1] != 0) return INVALID_SOCKET;
  }
  std::vector<unsigned char> request = {5, 1, 0, 3, static_cast<unsigned char>(target_host.size())};
  request.insert(request.end(), target_host.begin(), target_host.end());
  request.push_back(static_cast<unsigned char>(target_port >> 8));
  request.push_back(static_cast<unsigned char>(target_port & 0xFF));
  if (SendAll(proxy, request) < 0) return INVALID_SOCKET;
  const auto reply = receive(4);
  if (reply.size() != 4 || reply[0] != 5 || reply[1] != 0) return INVALID_SOCKET;
  size_t rest = 0;
  if (reply[3] == 1) {
    rest = 6;
  } else if (reply[3] == 4) {
    rest = 18;
  } else if (reply[3] == 3) {
    const auto length = receive(1);
    if (length.size() != 1) return INVALID_SOCKET;
    rest = length[0] + 2u;
  }
  if (rest > 0 && receive(rest).size() != rest) return INVALID_SOCKET;
  return HandOver(proxy, record);
}

proxy_address net_parse_proxy_url(const std::string& proxy_url, int default_port) {
  proxy_address address;
  const auto url = net_url_parse(proxy_url);
  if (!url) return address;
  address.host = url->host;
  address.port = url->port > 0 ? url->port : default_port;
  address.user = url->user.value_or("");
  address.password = url->password.value_or("");
  return address;
}

void net_server_info_set_proxy(net_server_info& info, const std::string& host, int port,
                               const std::string& http_proxy_url) {
  const proxy_address proxy = net_parse_proxy_url(http_proxy_url, 8080);
  net_server_info_set(info, host, port, 80, proxy.host, proxy.port);
}

SOCKET net_connect_with_socks(net_stream& stream) {
  if (stream.options && !stream.options->socks_proxy.empty()) {
    const proxy_address proxy = net_parse_proxy_url(stream.options->socks_proxy, 1080);
    const SOCKET socket =
        net_socks5_connect(stream.sock, proxy.port, stream.server.connect_host,
                           stream.server.connect_port, proxy.host, proxy.user, proxy.password);
    if (socket != INVALID_SOCKET) return socket;
  }
  return net_connect(stream.sock, stream.server.connect_host, stream.server.connect_port);
}

SOCKET net_connect_tunnelled(net_stream& stream, const std::string& host, int port) {
  SOCKET socket = INVALID_SOCKET;
  if (stream.options && !stream.options->socks_proxy.empty()) {
    const proxy_address proxy = net_parse_proxy_url(stream.options->socks_proxy, 1080);
    socket = net_proxy_connect(proxy.host, proxy.port, stream.sock, host, port, proxy.user,
                               proxy.password, kProxySocks5);
  } else if (stream.options && !stream.options->http_proxy.empty()) {
    const proxy_address proxy = net_parse_proxy_url(stream.options->http_proxy, 8080);
    socket = net_proxy_connect(proxy.host, proxy.port, stream.sock, host, port, proxy.user,
                               proxy.password, kProxyHttp);
  }
  if (socket == INVALID_SOCKET) socket = net_connect(stream.sock, host, port);
  stream.sock.socket = socket;
  return socket;
}

}  // namespace tarvo::net
