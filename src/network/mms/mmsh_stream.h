// MMS over HTTP: a describe request returns the ASF header in framed chunks, a second request
// starts playback with the chosen streams, and the media arrives as chunks on that connection.
// The reader sees the ASF file: header, then data packets padded to the packet size. A server that
// answers with anything but ASF is read as plain HTTP.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "network/asf/asf_header.h"
#include "network/http/http_header.h"
#include "network/http/http_stream.h"
#include "network/mms/wire.h"

namespace tarvo::net {

// What the describe or play response says the content is.
enum mmsh_kind : int { kMmshNotAsf = 0, kMmshSeekable = 1, kMmshLive = 2 };

inline constexpr int kMmshKeepAliveEvery = 200;

// Built on the HTTP stream so that a server that sends no ASF is read as HTTP.
class mmsh_stream : public http_stream {
 public:
  int start() override;
  int read(char* buffer, int size) override;
  void close() override;

  // The request texts, for the transport and its tests.
  std::string build_describe() const;
  std::string build_play() const;
  std::string build_keepalive() const;
  // Takes client id and features from every Pragma field, and the kind from the Content-Type.
  void parse_pragmas(http_header& response);

  int kind = kMmshNotAsf;
  unsigned client_id = 0;
  int playlist_gen_id = 0;
  unsigned resume_stream_time = 0;  // ms
  std::string features;
  asf_header header;

 private:
  void add_common_fields(http_header& request) const;
  int connect();
  // The next chunk head after `head`'s 8 bytes, for "$H" and "$D".
  int read_chunks(std::span<std::byte> out);
  int read_header_chunks(std::span<const std::byte, 8> head, std::vector<std::byte>& out);
  bool read_metadata(std::size_t length);
  void keep_alive();
  // Where an ASF download that is already on disk goes on: its last complete packet's send time.
  void resume_from_local_file();
  int take_header(std::span<const std::byte> header_bytes);

  bool plain_http_ = false;
  bool failed_ = false;  // Reading the chunks failed: nothing more comes from the connection.
  SocketWire wire_{sock};
  net_socket keepalive_;
};

// "Speed=" and "Speed:" values: the text when it is digits with an optional fraction, else its
// whole number of digits with ".000" (1 when that is 0). Empty text: empty.
std::string net_speed_value(std::string_view text);

}  // namespace tarvo::net
