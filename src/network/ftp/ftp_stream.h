// FTP: logs in, opens a data connection (passive first, active when that fails or is asked for),
// switches to binary, learns the size, restarts at an offset when a range is set, and delivers
// the file from the data connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/net_stream.h"

namespace tarvo::net {

class ftp_stream : public net_stream {
 public:
  ftp_stream();

  int start() override;
  int read(char* buffer, int size) override;
  void close() override;

  // The code of the next reply (which may run over several lines), with its lines; 0 when the
  // connection ends or the reply is malformed or too long.
  int read_reply(std::vector<std::string>* lines = nullptr);
  int send_command(const std::string& command);
  // Sends and reads the reply's code.
  int command(const std::string& command, std::vector<std::string>* lines = nullptr);

  bool passive = true;
  net_socket control_socket;
  SOCKET listener = INVALID_SOCKET;
  uint64_t file_size = 0;
  uint64_t received = 0;
  uint64_t limit = 0;  // 0: none.

 private:
  bool login();
  bool open_passive();
  bool open_active();
  void restart();
  int read_line(std::string& line);

  sockaddr_storage peer_{};  // Of the control connection; the only data peer taken.
  size_t reply_bytes_ = 0;
};

// True for a code from 100 to 399.
inline bool ftp_accepted(int code) { return code >= 100 && code <= 399; }

// The data port of a PASV reply line ("227 ... (h1,h2,h3,h4,p1,p2)"), or 0 when it has none.
int ftp_parse_pasv(const std::string& line);
// The port of an EPSV reply line ("229 ... (|||6446|)"), or 0.
int ftp_parse_epsv(const std::string& line);
// "start-end" or "start-": the start and the number of bytes (0 when open-ended); false when
// malformed.
bool ftp_parse_range(const std::string& range, uint64_t& start, uint64_t& count);

}  // namespace tarvo::net
