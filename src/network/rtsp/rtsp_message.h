// RTSP messages in both directions: requests that the client builds, and the responses and server
// requests (SET_PARAMETER, OPTIONS, ANNOUNCE) that arrive on the same connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http/http_header.h"
#include "network/mms/wire.h"

namespace tarvo::net {

inline constexpr int kRtspDefaultPort = 554;

// The code of a message from the server: a response's status, or one of these for its requests.
enum rtsp_server_request : int {
  kRtspSetParameter = 10,
  kRtspOptions = 20,
  kRtspAnnounce = 30,
};

struct rtsp_message {
  std::string first;  // The method of a request, the protocol of a response.
  std::string uri;
  int code = 0;
  std::string reason;
  http_header header;  // Its fields.
  std::string body;    // Read by rtsp_read_body.

  std::optional<std::string_view> field(std::string_view name) { return header.get_field(name); }
};

// A whole message head ("\r\n\r\n" or "\n\n" ends it). 1, or -1 when it is malformed.
int rtsp_parse_message(std::string_view raw, rtsp_message& message);

// What every RTSP transport keeps of its session.
struct rtsp_session {
  std::string request_url;  // "rtsp://host:port/path"
  std::string server_name;
  unsigned cseq = 1;
  std::string session_id;
  std::string etag;
  std::string challenge;

  // "METHOD URI RTSP/1.0" with "Cseq: n" and, once known, "Session: id" first, then `fields`.
  std::string build_request(std::string_view method, std::string_view uri,
                            const std::vector<std::string>& fields,
                            std::string_view body = {}) const;
  // Builds and sends; the CSeq counts every request sent. The send result.
  int send_request(Wire& wire, std::string_view method, std::string_view uri,
                   const std::vector<std::string>& fields, std::string_view body = {});
  // Receives the next message head into `message` (its body stays on the wire) and takes Server,
  // Session and RealChallenge1 from a response. The code, or -1 for a failed read or a malformed
  // or endless message.
  int recv_message(Wire& wire, rtsp_message& message);
  // A message and its body (Content-Length bytes, at most kMaxDescriptionSize): the code or -1.
  int recv_with_body(Wire& wire, rtsp_message& message);
  // "RTSP/1.0 200 OK" for a server request with its CSeq.
  int send_ok(Wire& wire, std::string_view cseq);
};

// The "Range: npt=" line of PLAY from the options' time range text.
std::string rtsp_range_field(std::string_view time_range);
// The "Speed:" line of PLAY from the options' speed text.
std::string rtsp_speed_field(std::string_view speed);
// "%d.000-" with the start `ms` / 1000, as PLAY resumes at.
std::string rtsp_npt_from_ms(std::int64_t ms);

// RFC 4648 decoding; "=" ends the data. Nullopt for a character outside the alphabet.
std::optional<std::string> net_base64_decode(std::string_view text);

// Session description lines.
// The value of an "attribute" line ("a=control:" and the like), compared case-insensitively: the
// rest of the line without its line end, or the text between its first and last double quote.
std::optional<std::string> sdp_get_value(std::string_view line, std::string_view attribute);
// The lines of a description, split at line feeds, without their carriage returns.
std::vector<std::string_view> sdp_lines(std::string_view text);

}  // namespace tarvo::net
