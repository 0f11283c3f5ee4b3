#include "network/ftp/ftp_stream.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "network/sockets.h"

namespace tarvo::net {
namespace {

constexpr int kDefaultPort = 21;
constexpr int kListenAttempts = 8;
// The customary e-mail form of an anonymous password.
constexpr const char* kAnonymousPassword = "player@example.org";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::unique_ptr<net_stream> ftp_stream_new() { return std::make_unique<ftp_stream>(); }

ftp_stream::ftp_stream() { control_socket.cancel = sock.cancel; }

int ftp_parse_pasv(const std::string& line) {
  const size_t last_comma = line.rfind(',');
  if (last_comma == std::string::npos) return 0;
  size_t start = last_comma;
  while (start > 0 && (IsDigit(line[start - 1]) || line[start - 1] == ',')) --start;
  int numbers[6];
  char after = 0;
  if (std::sscanf(line.c_str() + start, "%d%*c%d%*c%d%*c%d%*c%d%*c%d%c", &numbers[0], &numbers[1],
                  &numbers[2], &numbers[3], &numbers[4], &numbers[5], &after) != 7) {
    return 0;
  }
  const int port = (numbers[4] % 256) * 256 + numbers[5] % 256;
  return port;
}

int ftp_parse_epsv(const std::string& line) {
  const size_t close = line.find(')');
  if (close == std::string::npos) return 0;
  size_t at = close;
  while (at > 0 && line[at - 1] == ' ') --at;
  if (at == 0) return 0;
  const char delimiter = line[at - 1];
  const size_t previous = at >= 2 ? line.rfind(delimiter, at - 2) : std::string::npos;
  if (previous == std::string::npos) return 0;
  int port = 0;
  return std::sscanf(line.c_str() + previous + 1, "%d", &port) == 1 && port > 0 && port < 65536
             ? port
             : 0;
}

bool ftp_parse_range(const std::string& range, uint64_t& start, uint64_t& count) {
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  const auto first = net_parse_decimal(std::string_view(range).substr(0, dash));
  if (!first) return false;
  start = static_cast<uint64_t>(*first);
  count = 0;
  if (dash + 1 == range.size()) return true;
  const auto last = net_parse_decimal(std::string_view(range).substr(dash + 1));
  if (!last) return false;
  // The last byte belongs to the range.
  if (static_cast<uint64_t>(*last) >= start) count = static_cast<uint64_t>(*last) - start + 1;
  return true;
}

int ftp_stream::read_line(std::string& line) {
  line.clear();
  const int length = net_read_until(control_socket, '\n', line, kMaxHeaderSize - reply_bytes_);
  if (length <= 0) return 0;
  reply_bytes_ += line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return 1;
}

int ftp_stream::read_reply(std::vector<std::string>* lines) {
  reply_bytes_ = 0;
  std::string line;
  if (!read_line(line)) return 0;
  if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
  const std::string code = line.substr(0, 3);
  if (lines) lines->push_back(line);
  // A reply of several lines ends at the line that starts with the same code and a space.
  if (line.size() > 3 && line[3] == '-') {
    do {
      if (!read_line(line)) return 0;
      if (lines) lines->push_back(line);
    } while (!(line.size() >= 4 && line.compare(0, 3, code) == 0 && line[3] == ' ') &&
             !(line.size() == 3 && line == code));
  }
  return std::stoi(code);
}

int ftp_stream::send_command(const std::string& text) {
  if (!net_is_safe_text(text)) return -1;
  return net_send(control_socket, text + "\r\n");
}

int ftp_stream::command(const std::string& text, std::vector<std::string>* lines) {
  if (send_command(text) < 0) return 0;
  return read_reply(lines);
}

bool ftp_stream::login() {
  std::string user = url->user.value_or("");
  if (user.empty()) user = options->default_user;
  if (user.empty()) user = "anonymous";
  const int code = command("USER " + user);
  if (code == 230) return true;
  std::string password = url->password.value_or("");
  if (password.empty()) password = options->default_password;
  if (password.empty()) password = kAnonymousPassword;
  return ftp_accepted(command("PASS " + password));
}

bool ftp_stream::open_passive() {
  std::vector<std::string> lines;
  int port = 0;
  if (peer_.ss_family == AF_INET) {
    if (!ftp_accepted(command("PASV", &lines)) || lines.empty()) return false;
    port = ftp_parse_pasv(lines.front());
  } else if (peer_.ss_family == AF_INET6) {
    if (!ftp_accepted(command("EPSV", &lines)) || lines.empty()) return false;
    port = ftp_parse_epsv(lines.front());
  }
  if (port <= 0) return false;
  // The reply's own address is not taken: data goes only to the server that we talk to.
  char host[INET6_ADDRSTRLEN] = {};
  const void* address =
      peer_.ss_family == AF_INET
          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(peer_).sin_addr)
          : &reinterpret_cast<sockaddr_in6&>(peer_).sin6_addr;
  if (!inet_ntop(peer_.ss_family, address, host, sizeof(host))) return false;
  sock.socket = net_connect(sock, host, port);
  return sock.socket != INVALID_SOCKET;
}

bool ftp_stream::open_active() {
  sockaddr_storage local{};
  int size = sizeof(local);
  if (getsockname(control_socket.socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    std::fprintf(stderr, "getsockname() failed: %d\n", WSAGetLastError());
    return false;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Opens in the same second draw the same port, in this process or another; one that is taken
  // leaves the others of the range.
  int port = 0;
  for (int attempt = 0; attempt < kListenAttempts && listener == INVALID_SOCKET; ++attempt) {
    port = 0xC000 + std::rand() % 0x3FFF;
    listener = net_listen(local.ss_family, port, reinterpret_cast<sockaddr*>(&local));
  }
  if (listener == INVALID_SOCKET) return false;
  std::string text;
  if (local.ss_family == AF_INET) {
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in&>(local).sin_addr.s_addr);
    char line[64];
    std::snprintf(line, sizeof(line), "PORT %u,%u,%u,%u,%d,%d", address >> 24,
                  (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF, port >> 8,
                  port & 0xFF);
    text = line;
  } else {
    char host[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(local).sin6_addr, host, sizeof(host));
    text = "EPRT |2|" + std::string(host) + "|" + std::to_string(port) + "|";
  }
  return ftp_accepted(command(text));
}

void ftp_stream::restart() {
  uint64_t start = 0;
  uint64_t count = 0;
  const bool accepted = ftp_parse_range(options->byte_range, start, count) &&
                        ftp_accepted(command("REST " + std::to_string(start)));
  if (accepted && count > 0) limit = count;
  if (options->resume) {
    resume.resumed = accepted;
    if (!accepted) resume.offset = 0;
  }
}

int ftp_stream::start() {
  control.status = kStatusStarting;
  if (!url || !options) return 0;
  if (options->ftp_active) passive = false;
  // Percent-decoded, and refused when that gives a line end.
  const std::string path = net_url_unescape(url->path.value_or("/"));
  if (!net_is_safe_text(path)) return 0;

  net_server_info_set(server, url->host, url->port, kDefaultPort);
  control_socket.socket = net_connect(control_socket, server.connect_host, server.connect_port);
  if (control_socket.socket == INVALID_SOCKET) return 0;
  int size = sizeof(peer_);
  if (getpeername(control_socket.socket, reinterpret_cast<sockaddr*>(&peer_), &size) != 0) {
    return 0;
  }
  if (!ftp_accepted(read_reply()) || !login()) return 0;
  if (passive && !open_passive()) passive = false;
  if (!passive && !open_active()) return 0;
  command("TYPE I");
  if (options->resume) {
    uint64_t local_size = 0;
    if (net_local_file_size(local_file, local_size) > 0) {
      options->byte_range = net_range_from_size(local_size);
      resume.offset = local_size;
    } else {
      resume = {};
    }
  }
  if (!options->byte_range.empty()) restart();

  std::vector<std::string> lines;
  if (ftp_accepted(command("SIZE " + path, &lines)) && !lines.empty()) {
    const char* text = lines.front().c_str() + 3;
    while (*text == ' ') ++text;
    unsigned long long value = 0;
    if (std::sscanf(text, "%llu", &value) == 1 && value > 0 && value < (1ull << 62)) {
      file_size = value;
      control.content_length = static_cast<int64_t>(value);
    }
  }
  if (!ftp_accepted(command("RETR " + path))) return 0;
  if (!passive) {
    sock.socket = net_accept(listener, sock.cancel.get(), reinterpret_cast<sockaddr*>(&peer_));
    if (sock.socket == INVALID_SOCKET) return 0;
  }
  received = 0;
  control.status = kStatusStreaming;
  return 1;
}

int ftp_stream::read(char* buffer, int size) {
  if (limit > 0) {
    if (received >= limit) {
      control.status = kStatusEnd;
      return 0;
    }
    size = static_cast<int>(std::min<uint64_t>(size, limit - received));
  }
  const int got = net_read(sock, buffer, size);
  if (got == 0) {
    // A whole file whose size the server gave ends there; a transfer that closes before it failed.
    if (options->byte_range.empty() && file_size > 0 && received < file_size) {
      control.status = kStatusCutShort;
      return -1;
    }
    control.status = kStatusEnd;
  }
  if (got > 0) received += got;
  return got;
}

void ftp_stream::close() {
  if (control_socket.socket != INVALID_SOCKET) send_command("QUIT");
  control_socket.close();
  net_close(listener);
  listener = INVALID_SOCKET;
  sock.close();
}

}  // namespace tarvo::net
