// What every transport of the protocol stack shares: URLs, options, playlists, text helpers and the
// limits that keep a server's answers from taking more than a stream can hold.
//
// The stack is used by one thread at a time per stream and keeps no global state. Results follow
// one rule throughout: greater than 0 is success or a byte count, 0 is nothing or the end, less
// than 0 an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::net {

// Protocol ids, from the URL scheme.
enum protocol_id : int {
  kProtocolUnknown = 0,
  kProtocolMmsTcp = 1,   // "mmst"
  kProtocolMmsHttp = 2,  // "mmsh"
  kProtocolHttp = 3,     // "http"
  kProtocolRtsp = 4,     // "rtsp"
  kProtocolFtp = 5,      // "ftp"
  kProtocolRtspOther = 6,
  kProtocolMms = 7,  // "mms": RTSP in the Windows Media dialect first
};

// Stream status values (net_control::status).
enum stream_status : int {
  kStatusStarting = 0,
  kStatusStreaming = 1,
  kStatusEnd = 2,
  kStatusStreamChange = 3,
  kStatusCutShort = 4,  // The connection ended before the announced length; the read gave -1.
  kStatusRangeNotSatisfiable = 5,
  kStatusError = 6,
  kStatusRedirect = 7,
};

// Upper bounds on what a peer may make a stream hold.
inline constexpr size_t kBufferSize = 1'024'000;        // Read-ahead and pending output.
inline constexpr size_t kMaxHeaderSize = 64 * 1024;     // An HTTP or RTSP header, an FTP reply.
inline constexpr size_t kMaxDescriptionSize = 1 << 20;  // A body read whole (SDP, ASF header).
inline constexpr size_t kMaxPlaylistSize = 10240;

int net_protocol_from_scheme(std::string_view scheme);

// A parsed URL. Absent parts are empty optionals.
struct net_url {
  std::string url;     // The whole text.
  std::string scheme;  // Before the first "://".
  std::string host;
  std::string rest;                 // After "://".
  std::optional<std::string> path;  // "/" and what follows the first "/" of `rest`.
  int port = 0;                     // 0 when the URL gives none.
  int protocol = kProtocolUnknown;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// Null when the text holds no "://", or when a part of it could put a line end into a request.
// What follows a "#" is dropped.
std::unique_ptr<net_url> net_url_parse(std::string_view text);
// Takes all of `source` into `destination`, its port and protocol too, so that a redirect goes
// where its location says.
void net_url_copy(const net_url& source, net_url& destination);
// Percent-decoding; a "%" without two hexadecimal digits after it stays as it is.
std::string net_url_unescape(std::string_view text);

// What a request or a command may carry of a URL: no line end and no other control byte.
bool net_is_safe_text(std::string_view text);

struct net_options {
  int protocol_type = kProtocolUnknown;
  unsigned bandwidth = 0;  // Bits per second; 0: none.
  std::string speed;
  std::string time_range;
  std::string byte_range;  // "first-last", either may be empty.
  bool resume = false;
  std::string http_proxy;   // "proxy://[user[:password]@]host[:port]", or empty.
  std::string socks_proxy;  // The same form.
  bool ftp_active = false;
  std::string default_user;
  std::string default_password;
};

std::unique_ptr<net_options> net_options_new();

// Playlists.
bool net_is_playlist(std::string_view url);
bool net_is_url_char(unsigned char c);
// Appends every URL that `text` holds, in text order, and returns the list's new size.
size_t net_extract_playlist_urls(std::deque<std::string>& urls, std::string_view text);
// The next line from `cursor`, which advances; a line ends at a carriage return, which may be
// followed by a line feed. Empty at the end.
std::optional<std::string_view> net_split_lines(std::string_view& cursor);

// RFC 4648 with padding.
std::string net_base64_encode(std::string_view input);

// Case-insensitive comparisons, folding bytes to upper case.
int net_strncasecmp(std::string_view a, std::string_view b, size_t n);
int net_strcasecmp(std::string_view a, std::string_view b);
// The offset of `needle` in `haystack`, or npos.
size_t net_strcasestr(std::string_view haystack, std::string_view needle);
bool net_starts_with_nocase(std::string_view text, std::string_view prefix);

// 1 with the size, or -1.
int net_local_file_size(const std::string& file_name, uint64_t& size);

// A whole number of 0 to 2^63 - 1 in decimal digits alone; empty for anything else.
std::optional<int64_t> net_parse_decimal(std::string_view text);

// "%llu-", a byte range from `size` on.
std::string net_range_from_size(uint64_t size);

}  // namespace tarvo::net
