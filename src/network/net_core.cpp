/*
 * Takes apart URLs, playlists and numbers held in plain strings, keeping no state between calls.
 * net_url_parse cuts its text into views with SplitAt, decodes the login with net_url_unescape and
 * finds the protocol id through the comparison helpers. Those helpers all end in net_strncasecmp,
 * so one folding rule covers schemes, extensions and searches. The playlist scan takes its lines
 * from net_split_lines and collects the URL characters around each "://". Only net_local_file_size
 * reaches outside, to the file system.
 */
#include "network/net_core.h"

#include <windows.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace tarvo::net {
namespace {

// The inner cast matters: std::toupper is undefined for negative values, which a signed char gives
// for bytes from 0x80 up.
unsigned char Upper(char c) {
  return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits at the first `delimiter`; the second part is empty when there is none.
std::pair<std::string_view, std::optional<std::string_view>> SplitAt(std::string_view text,
                                                                     char delimiter) {
  const size_t at = text.find(delimiter);
  // An absent part differs from an empty one: "host/" yields an empty second part and so the path
  // "/", while "host" yields none and the path stays unset.
  if (at == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

int net_protocol_from_scheme(std::string_view scheme) {
  static constexpr std::pair<std::string_view, int> kSchemes[] = {
      {"mms", kProtocolMms},   {"mmst", kProtocolMmsTcp}, {"mmsh", kProtocolMmsHttp},
      {"http", kProtocolHttp}, {"rtsp", kProtocolRtsp},   {"ftp", kProtocolFtp},
  };
  for (const auto& [name, id] : kSchemes) {
    // The whole names must match, so "mmsh" is not taken for "mms".
    if (net_strcasecmp(scheme, name) == 0) return id;
  }
  return kProtocolUnknown;
}

bool net_is_safe_text(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up could be negative and be refused as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::unique_ptr<net_url> net_url_parse(std::string_view text) {
  // A fragment names a part of what the server sends, for the client alone: no request carries it.
  text = text.substr(0, text.find('#'));
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) return nullptr;
  // Decoded parts go into request lines and commands: a line end there would forge a second one.
  if (!net_is_safe_text(text)) return nullptr;
  auto url = std::make_unique<net_url>();
  url->url = text;
  url->scheme = text.substr(0, separator);
  const std::string_view rest = text.substr(separator + 3);
  url->rest = rest;
  const auto [authority, path] = SplitAt(rest, '/');
  if (path) url->path = "/" + std::string(*path);
  std::string_view host_part = authority;
  // The last "@" ends the login: a password may hold one.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const auto [user, password] = SplitAt(authority.substr(0, at), ':');
    url->user = net_url_unescape(user);
    if (password) url->password = net_url_unescape(*password);
    host_part = authority.substr(at + 1);
  }
  const auto [host, port] = SplitAt(host_part, ':');
  url->host = host;
  if (port) {
    int value = 0;
    // Parsing stops at the first character that is no digit. An empty, overflowing, zero or
    // negative port becomes 0, which net_server_info_set replaces with the default.
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    url->port = error == std::errc() && value > 0 ? value : 0;
  }
  url->protocol = net_protocol_from_scheme(url->scheme);
  // A second check is needed after decoding: "%0D" passes the first one as three printable
  // characters and only then becomes a carriage return. Host and path are stored undecoded.
  if (!net_is_safe_text(url->user.value_or("")) || !net_is_safe_text(url->password.value_or(""))) {
    return nullptr;
  }
  return url;
}

void net_url_copy(const net_url& source, net_url& destination) { destination = source; }

std::string net_url_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound ensures that both digits exist, so a "%4" at the end is copied as it is. Decoding
    // is a single pass: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::unique_ptr<net_options> net_options_new() { return std::make_unique<net_options>(); }

// Judges by the URL's text alone. The extension is matched as a prefix, so "list.asx?id=1" counts
// and "smi" also covers "smil"; failing that, a last path segment that begins with "meta" is
// enough.
bool net_is_playlist(std::string_view url) {
  static constexpr std::string_view kExtensions[] = {"asx", "wvx", "wax", "ram", "rpm", "smi"};
  if (const size_t dot = url.rfind('.'); dot != std::string_view::npos) {
    const std::string_view extension = url.substr(dot + 1);
    for (const std::string_view known : kExtensions) {
      if (net_starts_with_nocase(extension, known)) return true;
    }
  }
  const size_t slash = url.rfind('/');
  return net_starts_with_nocase(slash == std::string_view::npos ? url : url.substr(slash + 1),
                                "meta");
}

bool net_is_url_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  // Quotes, angle brackets and spaces are left out, so a URL inside a quoted attribute ends at the
  // closing quote.
  static constexpr std::string_view kOthers = "!#$%&*+,-./:;=?@_~";
  return kOthers.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string_view> net_split_lines(std::string_view& cursor) {
  if (cursor.empty()) return std::nullopt;
  const size_t end = cursor.find('\r');
  const std::string_view line = cursor.substr(0, end);
  if (end == std::string_view::npos) {
    cursor = {};
  } else {
    // "\r\n" is skipped as one line end: in "a\r\nb", `end` is 1 and the cursor moves on by 3. A
    // line feed alone does not end a line.
    const size_t next = end + 1 < cursor.size() && cursor[end + 1] == '\n' ? end + 2 : end + 1;
    cursor.remove_prefix(next);
  }
  return line;
}

size_t net_extract_playlist_urls(std::deque<std::string>& urls, std::string_view text) {
  std::string_view cursor = text;
  while (const auto line = net_split_lines(cursor)) {
    size_t from = 0;
    while (true) {
      const size_t separator = line->find("://", from);
      if (separator == std::string_view::npos) break;
      size_t start = separator;
      while (start > 0 && std::isalpha(static_cast<unsigned char>((*line)[start - 1]))) --start;
      size_t end = start;
      while (end < line->size() && net_is_url_char(static_cast<unsigned char>((*line)[end]))) {
        ++end;
      }
      const std::string_view url = line->substr(start, end - start);
      // A scheme needs a letter; a bare "://" is not a URL.
      if (start < separator && url.size() > separator - start + 3 && url.back() != '/') {
        urls.emplace_back(url);
      }
      // Moving past this "://" at least guarantees progress, so the loop ends.
      from = std::max(end, separator + 3);
    }
  }
  return urls.size();
}

std::string net_base64_encode(std::string_view input) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((input.size() + 2) / 3 * 4);
  for (size_t i = 0; i < input.size(); i += 3) {
    const size_t n = std::min<size_t>(3, input.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Missing input bytes count as zero, so a short last group still fills 24 bits.
      group = group << 8 | (k < n ? static_cast<unsigned char>(input[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      // n input bytes need n + 1 characters, the rest being padding: "M" gives the group 0x4D0000,
      // then indexes 19 and 16, and so "TQ==".
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

int net_strncasecmp(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The end of a string reads as 0, so a shorter string sorts before a longer one that it
    // begins. A zero byte inside both strings also ends the comparison, as equal.
    const int x = i < a.size() ? Upper(a[i]) : 0;
    const int y = i < b.size() ? Upper(b[i]) : 0;
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
  return 0;
}

int net_strcasecmp(std::string_view a, std::string_view b) {
  // Taking the longer length makes a difference in size count: "mms" against "mmsh" compares 0
  // with "H" at the fourth place.
  return net_strncasecmp(a, b, std::max(a.size(), b.size()));
}

size_t net_strcasestr(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  // An empty needle matches at offset 0.
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (net_strncasecmp(haystack.substr(i, needle.size()), needle, needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

bool net_starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         net_strncasecmp(text.substr(0, prefix.size()), prefix, prefix.size()) == 0;
}

int net_local_file_size(const std::string& file_name, uint64_t& size) {
  size = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (file_name.empty() || !GetFileAttributesExA(file_name.c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 0 give 4294967296.
  size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return 1;
}

std::optional<int64_t> net_parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // std::from_chars accepts a minus sign and stops quietly at other characters, so "-5" is refused
  // by its value and "12a" by its end position. Overflow arrives as an error.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::string net_range_from_size(uint64_t size) {
  // The longest result is 20 digits, the dash and the terminating zero, 22 bytes in all.
  std::array<char, 32> text;
  std::snprintf(text.data(), text.size(), "%llu-", static_cast<unsigned long long>(size));
  return text.data();
}

}  // namespace tarvo::net
