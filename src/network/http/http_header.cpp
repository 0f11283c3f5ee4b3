#include "network/http/http_header.h"

#include <cstdio>

#include "network/sockets.h"

namespace tarvo::net {
namespace {

// The offset just past the empty line that ends a header, or 0.
size_t HeaderEnd(std::string_view text) {
  if (const size_t at = text.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
  if (const size_t at = text.find("\n\n"); at != std::string_view::npos) return at + 2;
  return 0;
}

}  // namespace

std::optional<std::string_view> http_header::get_field(std::string_view name) {
  search_name_ = name;
  return find_from(0);
}

std::optional<std::string_view> http_header::next_field() {
  if (search_name_.empty()) return std::nullopt;
  return find_from(search_next_);
}

std::optional<std::string_view> http_header::find_from(size_t index) {
  for (; index < fields.size(); ++index) {
    const std::string_view line = fields[index];
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    if (net_strcasecmp(line.substr(0, colon), search_name_) != 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    search_next_ = index + 1;
    return value;
  }
  search_next_ = fields.size();
  return std::nullopt;
}

void http_header::set_uri(std::string_view text) { uri = http_escape_url(text); }

std::string http_header::build_request(std::string_view protocol_name) const {
  std::string text = method + " " + (uri.empty() ? std::string("/") : uri) + " " +
                     std::string(protocol_name) + "/1." + std::to_string(minor_version) + "\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

int http_header::parse_response(std::string_view raw) {
  if (parsed_) return 0;
  const size_t end = HeaderEnd(raw);
  const size_t space = raw.find(' ');
  if (end == 0 || space == std::string_view::npos || space >= end) return -1;
  protocol = raw.substr(0, space);
  if (net_starts_with_nocase(protocol, "HTTP")) {
    const size_t slash = protocol.find('/');
    if (slash != std::string::npos)
      std::sscanf(protocol.c_str() + slash + 1, "1.%d", &minor_version);
  }
  const size_t line_end = raw.find('\n');
  const std::string first_line(raw.substr(space + 1, line_end - space - 1));
  if (line_end == std::string_view::npos || std::sscanf(first_line.c_str(), "%d", &status) != 1) {
    return -1;
  }
  reason = first_line.size() > 4 ? first_line.substr(4) : std::string();
  if (!reason.empty() && reason.back() == '\r') reason.pop_back();

  std::string_view rest = raw.substr(line_end + 1, end - line_end - 1);
  while (!rest.empty()) {
    const size_t stop = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, stop);
    if (!line.empty()) fields.emplace_back(line);
    if (stop == std::string_view::npos) break;
    rest.remove_prefix(stop + (rest.substr(stop, 2) == "\r\n" ? 2 : 1));
  }
  header_size_ = end;
  parsed_ = true;
  return 1;
}

std::string http_escape_url(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (net_is_url_char(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out;
}

int http_recv_header(http_header& header, net_socket& record) {
  std::string raw;
  size_t end = 0;
  while (end == 0) {
    if (raw.size() >= kMaxHeaderSize) return -1;
    const size_t old_size = raw.size();
    raw.resize(old_size + 1024);
    const int got = net_read(record, raw.data() + old_size, 1024);
    if (got <= 0) return -1;
    raw.resize(old_size + got);
    end = HeaderEnd(std::string_view(raw));
  }
  if (header.parse_response(raw) < 0) return -1;
  const std::string_view body = std::string_view(raw).substr(header.header_size());
  if (net_unread(record, body.data(), static_cast<int>(body.size())) < 0) return -1;
  return header.status;
}

int64_t http_get_content_length(http_header& header) {
  const auto value = header.get_field("Content-Length");
  if (!value) return 0;
  std::string_view digits = *value;
  while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
    digits.remove_suffix(1);
  return net_parse_decimal(digits).value_or(-1);
}

}  // namespace tarvo::net
