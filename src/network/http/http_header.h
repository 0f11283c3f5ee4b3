// An HTTP message as sent or received: the request builder and the response parser, which RTSP
// and MMS over HTTP use too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/net_stream.h"

namespace tarvo::net {

class http_header {
 public:
  // Request side.
  std::string method;
  std::string uri;  // Escaped; "/" when empty.
  int minor_version = 0;
  std::string body;

  // Response side.
  std::string protocol;
  int status = 0;
  std::string reason;

  // Field lines ("Name: value", without line ends), in order.
  std::vector<std::string> fields;

  void add_field(std::string line) { fields.push_back(std::move(line)); }
  // The value of the first field of that whole name (case-insensitive), leading spaces skipped.
  std::optional<std::string_view> get_field(std::string_view name);
  // The next field of the name of the last get_field.
  std::optional<std::string_view> next_field();

  void set_uri(std::string_view text);
  // "METHOD URI PROTOCOL/1.m", the fields, the empty line, the body.
  std::string build_request(std::string_view protocol_name = "HTTP") const;

  // 1 parsed, 0 already parsed, -1 malformed. `raw` holds at least the whole header.
  int parse_response(std::string_view raw);
  // The bytes after the header end in what parse_response was given.
  size_t header_size() const { return header_size_; }

 private:
  std::optional<std::string_view> find_from(size_t index);

  std::string search_name_;
  size_t search_next_ = 0;
  size_t header_size_ = 0;
  bool parsed_ = false;
};

// Escapes every byte that is not a URL character.
std::string http_escape_url(std::string_view text);

// Receives a response header into `header` (at most kMaxHeaderSize), parses it and puts the bytes
// after it back into `record`, so that the body's first byte is read next. The status, or -1.
int http_recv_header(http_header& header, net_socket& record);

// The value of Content-Length: 0 when absent, -1 when it is not a number.
int64_t http_get_content_length(http_header& header);

}  // namespace tarvo::net
