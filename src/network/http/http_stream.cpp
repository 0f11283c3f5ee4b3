#include "network/http/http_stream.h"

#include <algorithm>

#include "network/sockets.h"

namespace tarvo::net {

std::unique_ptr<net_stream> http_stream_new() { return std::make_unique<http_stream>(); }

int http_add_basic_auth(http_header& header, const std::string& user, const std::string& password) {
  header.add_field("Authorization: Basic " + net_base64_encode(user + ":" + password));
  return 0;
}

int http_add_request_fields(http_header& header, const net_stream& stream) {
  if (!stream.url || !stream.options) return -1;
  const net_url& url = *stream.url;
  const net_options& options = *stream.options;
  header.add_field("Accept: */*");
  header.add_field("User-Agent: ZIRA");
  const std::optional<std::string> user =
      url.user
          ? url.user
          : (options.default_user.empty() ? std::nullopt : std::optional(options.default_user));
  if (user) {
    http_add_basic_auth(header, *user, url.password.value_or(options.default_password));
  }
  header.set_uri(!options.http_proxy.empty() ? url.url : url.path.value_or("/"));
  header.add_field("Host: " + stream.server.server_host.substr(0, 220) + ":" +
                   std::to_string(stream.server.server_port));
  header.add_field("Connection: Close");
  return 1;
}

void http_add_range(http_header& header, std::string_view range) {
  const size_t dash = range.find('-');
  if (dash == std::string_view::npos) return;
  const auto digits = [](std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(range.substr(0, dash)) || !digits(range.substr(dash + 1))) return;
  header.add_field("Range: bytes=" + std::string(range));
}

int http_resume_from_local_file(net_stream& stream) {
  uint64_t size = 0;
  if (net_local_file_size(stream.local_file, size) < 0) {
    stream.resume = {};
    return -1;
  }
  stream.options->byte_range = net_range_from_size(size);
  stream.resume.offset = size;
  return 1;
}

int http_check_status(http_header& header, net_stream& stream) {
  const int status = header.status;
  if (status < 0) return -1;
  if (stream.options && stream.options->resume) {
    if (status == 206) {
      stream.resume.resumed = true;
    } else {
      stream.resume.resumed = false;
      if (status == 416) {
        stream.control.status = kStatusRangeNotSatisfiable;
        return -1;
      }
    }
  }
  if (status >= 200 && status <= 299) return 1;
  if (status == 301 || status == 302 || status == 303 || status == 307) {
    if (const auto location = header.get_field("Location")) {
      stream.control.location = *location;
      stream.control.status = kStatusRedirect;
    }
  }
  return -1;
}

int http_stream::request() {
  http_header request;
  if (http_add_request_fields(request, *this) < 0) return -1;
  if (options->resume) http_resume_from_local_file(*this);
  if (!options->byte_range.empty()) http_add_range(request, options->byte_range);
  request.method = "GET";
  if (net_send(sock, request.build_request()) < 0) return -1;

  http_header response;
  if (http_recv_header(response, sock) < 0) return -1;
  content_length = http_get_content_length(response);
  // Neither negative nor past what 63 bits hold: a length that cannot be taken fails the stream.
  if (content_length < 0) return -1;
  return http_check_status(response, *this);
}

int http_stream::start() {
  control.status = kStatusStarting;
  if (!url || !options) return 0;
  net_server_info_set_proxy(server, url->host, url->port, options->http_proxy);
  sock.socket = net_connect_with_socks(*this);
  if (sock.socket == INVALID_SOCKET) return 0;
  if (request() < 0) return 0;
  control.content_length = content_length;
  control.status = kStatusStreaming;
  return 1;
}

int http_stream::read(char* buffer, int size) {
  if (content_length != 0) {
    if (received >= content_length) {
      control.status = kStatusEnd;
      return 0;
    }
    size = static_cast<int>(std::min<int64_t>(size, content_length - received));
  }
  const int got = net_read(sock, buffer, size);
  if (got == 0) {
    // Without a length the server's close is the end; with one, a close before it is a failure.
    if (content_length != 0) {
      control.status = kStatusCutShort;
      return -1;
    }
    control.status = kStatusEnd;
    return 0;
  }
  if (got > 0) received += got;
  return got;
}

}  // namespace tarvo::net
