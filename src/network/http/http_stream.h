// HTTP: one GET per stream, whose response body the stream's read delivers.
#pragma once

#include <cstdint>

#include "network/http/http_header.h"
#include "network/net_stream.h"

namespace tarvo::net {

class http_stream : public net_stream {
 public:
  int start() override;
  int read(char* buffer, int size) override;

  // Builds, sends, receives and checks: 1 or -1. MMS over HTTP builds its own requests.
  int request();

  int64_t content_length = 0;  // From Content-Length; 0 when absent.
  int64_t received = 0;        // Body bytes delivered.
};

// The fields of a GET: Accept, User-Agent, Authorization, the URI, Host, Connection. -1 without
// a URL or options.
int http_add_request_fields(http_header& header, const net_stream& stream);
int http_add_basic_auth(http_header& header, const std::string& user, const std::string& password);
// Appends "Range: bytes=" when `range` is first-last with digits (either side may be empty).
void http_add_range(http_header& header, std::string_view range);
// 1 to go on, -1 to fail; takes a redirect's location into the stream.
int http_check_status(http_header& header, net_stream& stream);
int http_resume_from_local_file(net_stream& stream);

}  // namespace tarvo::net
