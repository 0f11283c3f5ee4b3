#include "network/rtsp/rtsp_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tarvo::net {
namespace {

// Where the head ends: after "\r\n\r\n", else after "\n\n"; 0 when neither is there yet.
std::size_t HeadEnd(std::string_view raw) {
  if (const std::size_t at = raw.find("\r\n\r\n"); at != std::string_view::npos) return at + 4;
  if (const std::size_t at = raw.find("\n\n"); at != std::string_view::npos) return at + 2;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, IsDigit);
}

// Digits with an optional fraction: "." neither first nor last.
bool IsSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return AllDigits(text);
  return AllDigits(text.substr(0, dot)) && AllDigits(text.substr(dot + 1));
}

// "now", seconds, or hours:minutes:seconds with minutes and seconds below 60.
bool IsNptTime(std::string_view text) {
  if (text == "now" || IsSeconds(text)) return true;
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos)
    return false;
  const std::string_view hours = text.substr(0, first);
  const std::string_view minutes = text.substr(first + 1, second - first - 1);
  const std::string_view seconds = text.substr(second + 1);
  if (!AllDigits(hours) || !AllDigits(minutes) || minutes.size() > 2 || !IsSeconds(seconds))
    return false;
  const std::string_view whole = seconds.substr(0, seconds.find('.'));
  return std::atoi(std::string(minutes).c_str()) < 60 && whole.size() <= 2 &&
         std::atoi(std::string(whole).c_str()) < 60;
}

bool IsNptRange(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view from = text.substr(0, dash), to = text.substr(dash + 1);
  return (from.empty() || IsNptTime(from)) && (to.empty() || IsNptTime(to));
}

// A time specification: numbers with the units y, d, h, m, s (each at most once; a trailing number
// without a unit is seconds), or up to four numbers separated by colons; an optional fraction.
// The whole seconds followed by the fraction, or nullopt.
std::optional<std::string> ParseTimeSpec(std::string_view text) {
  if (text == "now") return std::string(text);
  std::string fraction;
  if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    fraction = text.substr(dot);
    if (!AllDigits(fraction.substr(1))) return std::nullopt;
    text = text.substr(0, dot);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kYear = 365LL * 24 * 3600;
  std::int64_t total = 0;
  if (text.find(':') != std::string_view::npos) {
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = text.find(':', start);
      const std::string_view part = text.substr(start, colon - start);
      if (!AllDigits(part) || part.size() > 12 || parts.size() == 4) return std::nullopt;
      parts.push_back(std::atoll(std::string(part).c_str()));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    // Days, hours, minutes and seconds, of which the last ones are given.
    constexpr std::int64_t kUnits[] = {86400, 3600, 60, 1};
    for (std::size_t i = 0; i < parts.size(); ++i) total += parts[i] * kUnits[4 - parts.size() + i];
  } else {
    std::string seen;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t end = i;
      while (end < text.size() && IsDigit(text[end])) ++end;
      if (end == i || end - i > 12) return std::nullopt;
      const std::int64_t value = std::atoll(std::string(text.substr(i, end - i)).c_str());
      char unit = end < text.size() ? static_cast<char>(std::tolower(text[end])) : 's';
      if (end < text.size()) ++end;
      if (seen.find(unit) != std::string::npos) return std::nullopt;
      seen += unit;
      switch (unit) {
        case 'y':
          total += value * kYear;
          break;
        case 'd':
          total += value * 86400;
          break;
        case 'h':
          total += value * 3600;
          break;
        case 'm':
          total += value * 60;
          break;
        case 's':
          total += value;
          break;
        default:
          return std::nullopt;
      }
      i = end;
    }
  }
  return std::to_string(total) + fraction;
}

}  // namespace

int rtsp_parse_message(std::string_view raw, rtsp_message& message) {
  const std::size_t end = HeadEnd(raw);
  const std::size_t space = raw.find(' ');
  const std::size_t line_end = raw.find('\n');
  if (end == 0 || space == std::string_view::npos || line_end == std::string_view::npos ||
      space > line_end)
    return -1;
  message.first = raw.substr(0, space);
  std::string_view line = raw.substr(space + 1, line_end - space - 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (net_starts_with_nocase(message.first, "RTSP")) {
    int code = 0;
    if (std::sscanf(std::string(line).c_str(), "%d", &code) != 1) return -1;
    message.code = code;
    message.reason = line.size() > 4 ? line.substr(4) : std::string_view();
  } else {
    message.uri = line.substr(0, line.find(' '));
    const std::pair<std::string_view, int> methods[] = {{"SET_PARAMETER", kRtspSetParameter},
                                                        {"OPTIONS", kRtspOptions},
                                                        {"ANNOUNCE", kRtspAnnounce}};
    message.code = 0;
    for (const auto& [method, code] : methods) {
      if (net_strncasecmp(message.first, method, method.size()) == 0) message.code = code;
    }
    if (message.code == 0) return -1;
  }
  std::string_view rest = raw.substr(line_end + 1, end - line_end - 1);
  while (!rest.empty()) {
    const std::size_t stop = rest.find_first_of("\r\n");
    const std::string_view field = rest.substr(0, stop);
    if (!field.empty()) message.header.add_field(std::string(field));
    if (stop == std::string_view::npos) break;
    rest.remove_prefix(stop + (rest.substr(stop, 2) == "\r\n" ? 2 : 1));
  }
  return 1;
}

std::string rtsp_session::build_request(std::string_view method, std::string_view uri,
                                        const std::vector<std::string>& fields,
                                        std::string_view body) const {
  http_header request;
  request.method = method;
  request.uri = uri;
  request.add_field("Cseq: " + std::to_string(cseq));
  if (!session_id.empty()) request.add_field("Session: " + session_id);
  for (const std::string& field : fields) request.add_field(field);
  request.body = body;
  return request.build_request("RTSP");
}

int rtsp_session::send_request(Wire& wire, std::string_view method, std::string_view uri,
                               const std::vector<std::string>& fields, std::string_view body) {
  const std::string text = build_request(method, uri, fields, body);
  ++cseq;
  return wire.send_text(text);
}

int rtsp_session::recv_message(Wire& wire, rtsp_message& message) {
  message = rtsp_message();
  std::string raw;
  std::size_t end = 0;
  while (end == 0) {
    if (raw.size() >= kMaxHeaderSize) return -1;
    const std::size_t have = raw.size();
    raw.resize(have + 1024);
    const int got = wire.read(std::as_writable_bytes(std::span(raw)).subspan(have, 1024));
    if (got <= 0) return -1;
    raw.resize(have + static_cast<std::size_t>(got));
    end = HeadEnd(raw);
  }
  if (rtsp_parse_message(raw, message) < 0) return -1;
  if (!wire.unread(std::as_bytes(std::span(raw)).subspan(end))) return -1;
  if (net_starts_with_nocase(message.first, "RTSP")) {
    auto take = [&](std::string_view name, std::string& into) {
      if (const auto value = message.field(name); value && *value != into) into = *value;
    };
    take("Server", server_name);
    take("Session", session_id);
    take("RealChallenge1", challenge);
  }
  return message.code;
}

int rtsp_session::recv_with_body(Wire& wire, rtsp_message& message) {
  const int code = recv_message(wire, message);
  if (code < 0) return -1;
  const std::int64_t length = http_get_content_length(message.header);
  if (length < 0 || static_cast<std::uint64_t>(length) > kMaxDescriptionSize) return -1;
  message.body.resize(static_cast<std::size_t>(length));
  if (!wire.read_all(std::as_writable_bytes(std::span(message.body)))) return -1;
  return code;
}

int rtsp_session::send_ok(Wire& wire, std::string_view request_cseq) {
  return wire.send_text("RTSP/1.0 200 OK\r\nCseq: " + std::string(request_cseq) +
                        "\r\nSession: " + session_id + "\r\n\r\n");
}

std::string rtsp_range_field(std::string_view time_range) {
  constexpr std::string_view kDefault = "Range: npt=0.000-";
  if (time_range.empty()) return std::string(kDefault);
  if (IsNptRange(time_range)) return "Range: npt=" + std::string(time_range);
  const std::size_t dash = time_range.find('-');
  if (dash == std::string_view::npos) return std::string(kDefault);
  auto convert = [](std::string_view side) -> std::optional<std::string> {
    if (side.empty() || IsNptTime(side)) return std::string(side);
    return ParseTimeSpec(side);
  };
  const std::optional<std::string> from = convert(time_range.substr(0, dash));
  const std::optional<std::string> to = convert(time_range.substr(dash + 1));
  if (!from || !to) return std::string(kDefault);
  return "Range: npt=" + *from + "-" + *to;
}

std::string rtsp_speed_field(std::string_view speed) {
  if (speed.empty()) return "Speed: 1.000";
  std::size_t digits = 0;
  while (digits < speed.size() && IsDigit(speed[digits])) ++digits;
  if (IsSeconds(speed)) return "Speed: " + std::string(speed);
  const long whole = std::strtol(
      std::string(speed.substr(0, std::min<std::size_t>(digits, 9))).c_str(), nullptr, 10);
  return "Speed: " + std::to_string(whole == 0 ? 1 : whole) + ".000";
}

std::string rtsp_npt_from_ms(std::int64_t ms) { return std::to_string(ms / 1000) + ".000-"; }

std::optional<std::string> net_base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    if (c == '\r' || c == '\n') continue;
    const int v = value(c);
    if (v < 0) return std::nullopt;
    bits = bits << 6 | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::optional<std::string> sdp_get_value(std::string_view line, std::string_view attribute) {
  if (line.size() < attribute.size() || net_strncasecmp(line, attribute, attribute.size()) != 0)
    return std::nullopt;
  std::string_view value = line.substr(attribute.size());
  value = value.substr(0, value.find('\n'));
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  if (!value.empty() && value.front() == '"') {
    const std::size_t last = value.rfind('"');
    return std::string(last == 0 ? std::string_view() : value.substr(1, last - 1));
  }
  return std::string(value);
}

std::vector<std::string_view> sdp_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace tarvo::net
