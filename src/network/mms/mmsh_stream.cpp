#include "network/mms/mmsh_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "base/byte_reader.h"
#include "network/sockets.h"

namespace tarvo::net {
namespace {

constexpr std::string_view kNoCachePragma =
    "Pragma: no-cache,rate=1.000,stream-time=%u,stream-offset=4294967295:4294967295,"
    "packet-num=4294967295,max-duration=0";
constexpr std::size_t kMaxFeatures = 127;
constexpr double kKeepAliveConnectSeconds = 4.0;

std::string NoCachePragma(unsigned stream_time) {
  std::string text(kNoCachePragma);
  text.replace(text.find("%u"), 2, std::to_string(stream_time));
  return text;
}

bool IsAsfType(std::string_view type) {
  for (const std::string_view asf : {"application/octet-stream", "application/vnd.ms.wms-hdr.asfv1",
                                     "application/x-mms-framed", "video/x-ms-asf"}) {
    if (net_strcasecmp(type, asf) == 0) return true;
  }
  return false;
}

std::string_view ChunkType(std::span<const std::byte> head) {
  return {reinterpret_cast<const char*>(head.data()), 2};
}

std::uint16_t ChunkLength(std::span<const std::byte> head) {
  return ByteReader(head.subspan(2, 2)).U16LE();
}

bool IsDataChunk(std::span<const std::byte> head) {
  return ChunkType(head) == "$D" || (head[0] == std::byte{0xA4} && head[1] == std::byte{'D'});
}

// The 64-bit size of the ASF Header Object at the start of `bytes`, or 0 while it is too short.
std::uint64_t HeaderObjectSize(std::span<const std::byte> bytes) {
  if (bytes.size() < kAsfHeaderObjectHead) return 0;
  return ByteReader(bytes.subspan(16, 8)).U64LE();
}

}  // namespace

std::string net_speed_value(std::string_view text) {
  if (text.empty()) return {};
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  bool valid = digits > 0;
  if (valid && digits < text.size()) {
    std::size_t fraction = digits + 1;
    while (fraction < text.size() && text[fraction] >= '0' && text[fraction] <= '9') ++fraction;
    valid = text[digits] == '.' && fraction == text.size() && fraction > digits + 1;
  }
  if (valid) return std::string(text);
  const long whole = std::strtol(
      std::string(text.substr(0, std::min<std::size_t>(digits, 9))).c_str(), nullptr, 10);
  return std::to_string(whole == 0 ? 1 : whole) + ".000";
}

std::unique_ptr<net_stream> mmsh_stream_new() { return std::make_unique<mmsh_stream>(); }

void mmsh_stream::add_common_fields(http_header& request) const {
  request.add_field("Accept: */*");
  request.add_field("User-Agent: NSPlayer/11.08.0005.0000");
  const std::optional<std::string> user =
      url->user
          ? url->user
          : (options->default_user.empty() ? std::nullopt : std::optional(options->default_user));
  if (user) http_add_basic_auth(request, *user, url->password.value_or(options->default_password));
  if (!options->http_proxy.empty()) {
    // The proxy gets the whole URL, less the login that Authorization carries already.
    std::string_view rest = url->rest;
    if (const std::size_t at = rest.substr(0, rest.find('/')).rfind('@');
        at != std::string_view::npos)
      rest.remove_prefix(at + 1);
    request.set_uri("http://" + std::string(rest));
  } else {
    request.set_uri(url->path.value_or("/"));
  }
  request.add_field("Host: " + url->host.substr(0, 220));
  request.add_field("Pragma: xclientGuid={00000000-0000-0000-0000-000000000000}");
}

std::string mmsh_stream::build_describe() const {
  http_header request;
  add_common_fields(request);
  if (!options->byte_range.empty()) http_add_range(request, options->byte_range);
  request.add_field(NoCachePragma(0));
  request.add_field("Connection: Close");
  request.method = "GET";
  return request.build_request();
}

std::string mmsh_stream::build_play() const {
  http_header request;
  add_common_fields(request);
  request.add_field(NoCachePragma(resume.resumed ? resume_stream_time : 0));
  request.add_field("Pragma: client-id=" + std::to_string(client_id));
  request.add_field("Pragma: version11-enabled=1");
  request.add_field("Pragma: xPlayStrm=1");
  request.add_field("Pragma: LinkBW=2147483647, AccelBW=2147483647, AccelDuration=18000");
  std::string entries = "Pragma: stream-switch-entry=";
  int count = 0;
  for (const auto* streams : {&header.audio_streams, &header.video_streams}) {
    const int chosen = streams == &header.audio_streams ? header.chosen_audio : header.chosen_video;
    for (const int number : *streams) {
      entries += "ffff:" + std::to_string(number) + ":" + (number == chosen ? "0" : "2") + " ";
      ++count;
    }
  }
  request.add_field(entries);
  request.add_field("Pragma: stream-switch-count=" + std::to_string(count));
  if (!options->speed.empty())
    request.add_field("Pragma: Speed=" + net_speed_value(options->speed));
  request.add_field("Connection: Keep-Alive");
  request.method = "GET";
  return request.build_request();
}

std::string mmsh_stream::build_keepalive() const {
  http_header request;
  add_common_fields(request);
  request.add_field("Pragma: client-id=" + std::to_string(client_id));
  request.add_field("Pragma: xKeepAliveInPause=1");
  request.add_field("Connection: Keep-Alive");
  request.method = "POST";
  return request.build_request();
}

void mmsh_stream::parse_pragmas(http_header& response) {
  for (auto pragma = response.get_field("Pragma"); pragma; pragma = response.next_field()) {
    if (const std::size_t at = net_strcasestr(*pragma, "features="); at != std::string_view::npos) {
      std::string_view value = pragma->substr(at + 9);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
      }
      features = value.substr(0, kMaxFeatures);
    }
    if (const std::size_t at = net_strcasestr(*pragma, "client-id="); at != std::string_view::npos)
      client_id = static_cast<unsigned>(
          std::strtoul(std::string(pragma->substr(at + 10)).c_str(), nullptr, 10));
  }
  const auto type = response.get_field("Content-Type");
  if (!type || !IsAsfType(*type)) {
    kind = kMmshNotAsf;
  } else {
    kind = net_strcasestr(features, "seekable") != std::string::npos ? kMmshSeekable : kMmshLive;
  }
}

int mmsh_stream::connect() {
  net_server_info_set_proxy(server, url->host, url->port, options->http_proxy);
  sock.socket = net_connect_with_socks(*this);
  return sock.socket == INVALID_SOCKET ? -1 : 1;
}

bool mmsh_stream::read_metadata(std::size_t length) {
  std::vector<std::byte> text(length);
  if (!wire_.read_all(text)) return false;
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  if (const std::size_t at = view.find("playlist-gen-id="); at != std::string_view::npos)
    playlist_gen_id = std::atoi(std::string(view.substr(at + 16)).c_str());
  return true;
}

int mmsh_stream::read_header_chunks(std::span<const std::byte, 8> head,
                                    std::vector<std::byte>& out) {
  std::array<std::byte, 8> next;
  std::copy(head.begin(), head.end(), next.begin());
  std::uint64_t total = 0;
  for (;;) {
    if (ChunkType(next) != "$H") return -1;
    std::array<std::byte, 4> rest;
    const std::uint16_t length = ChunkLength(next);
    if (length < 8 || !wire_.read_all(rest)) return -1;
    const std::size_t have = out.size();
    out.resize(have + length - 8);
    if (!wire_.read_all(std::span(out).subspan(have))) return -1;
    if (total == 0) {
      total = HeaderObjectSize(out);
      if (total == 0 || total > kMaxDescriptionSize) return -1;
    }
    if (out.size() >= total) return static_cast<int>(out.size());
    if (!wire_.read_all(next)) return -1;
  }
}

int mmsh_stream::take_header(std::span<const std::byte> header_bytes) {
  if (asf_parse_header(header, control.bandwidth, header_bytes) < 0) return -1;
  const std::uint32_t packet_size = header.file_properties.max_packet_size;
  if (packet_size == 0 || packet_size > kBufferSize) return -1;
  control.packet_size = static_cast<int>(packet_size);
  control.content_length = static_cast<std::int64_t>(
      std::min<std::uint64_t>(header.file_properties.file_size, INT64_MAX));
  return 1;
}

int mmsh_stream::start() {
  control.status = kStatusStarting;
  kind = kMmshNotAsf;
  plain_http_ = false;
  failed_ = false;
  if (!url || !options || !net_is_safe_text(url->host)) return 0;
  control.bandwidth = options->bandwidth == 0 ? 0x7FFFFFFF : options->bandwidth;
  if (connect() < 0) return 0;

  control.packets = 0;
  if (options->resume) http_resume_from_local_file(*this);
  if (net_send(sock, build_describe()) < 0) return 0;
  http_header response;
  if (http_recv_header(response, sock) < 0) return 0;
  parse_pragmas(response);
  if (http_check_status(response, *this) < 0) return 0;

  auto fall_back_to_http = [&] {
    content_length = http_get_content_length(response);
    if (content_length < 0) return 0;
    control.content_length = content_length;
    plain_http_ = true;
    control.status = kStatusStreaming;
    return 1;
  };
  if (kind == kMmshNotAsf) return fall_back_to_http();

  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return 0;
    const std::string_view type = ChunkType(head);
    if (type == "$M") {
      if (ChunkLength(head) < 4 || !read_metadata(ChunkLength(head) - 4)) return 0;
      continue;
    }
    if (type == "$C" || type == "$E" || IsDataChunk(head)) return 0;
    if (type != "$H") {
      if (!wire_.unread(head)) return 0;
      return fall_back_to_http();
    }
    std::vector<std::byte> header_bytes;
    if (read_header_chunks(head, header_bytes) < 0 || take_header(header_bytes) < 0) return 0;
    if (header.audio_streams.empty() && header.video_streams.empty()) return 0;

    sock.close();
    if (connect() < 0) return 0;
    if (options->resume) resume_from_local_file();
    if (net_send(sock, build_play()) < 0) return 0;
    http_header play;
    if (http_recv_header(play, sock) < 0) return 0;
    parse_pragmas(play);
    if (play.status < 200 || play.status > 299 || kind == kMmshNotAsf) return 0;
    control.status = kStatusStreaming;
    return 1;
  }
}

int mmsh_stream::read(char* buffer, int size) {
  if (size <= 0) return -1;
  if (plain_http_) return http_stream::read(buffer, size);
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(buffer), static_cast<size_t>(size));
  return read_after_pending(control, out, failed_,
                            [this](std::span<std::byte> rest) { return read_chunks(rest); });
}

void mmsh_stream::resume_from_local_file() {
  const std::optional<asf_resume_point> point =
      local_file.empty() ? std::nullopt : asf_scan_local_file(local_file);
  if (point && point->send_time >= 10000) {
    resume_stream_time = point->send_time;
    resume = {.resumed = true, .offset = point->offset};
  } else {
    resume = {};
  }
}

void mmsh_stream::keep_alive() {
  if (keepalive_.socket == INVALID_SOCKET) {
    keepalive_.cancel = sock.cancel;  // Stopping the stream stops this connect too.
    keepalive_.socket = net_connect_timed(keepalive_, server.connect_host, server.connect_port,
                                          kKeepAliveConnectSeconds);
  }
  if (keepalive_.socket != INVALID_SOCKET && net_send(keepalive_, build_keepalive()) < 0)
    keepalive_.close();
}

int mmsh_stream::read_chunks(std::span<std::byte> out) {
  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return -1;
    const std::string_view type = ChunkType(head);
    if (net_starts_with_nocase(
            std::string_view(reinterpret_cast<const char*>(head.data()), head.size()), "HTTP")) {
      // A new response on the same connection: its header and body are dropped.
      if (!wire_.unread(head)) return -1;
      http_header response;
      if (http_recv_header(response, sock) < 0) return -1;
      const std::int64_t body = http_get_content_length(response);
      if (body < 0 || static_cast<std::uint64_t>(body) > kMaxDescriptionSize) return -1;
      std::vector<std::byte> skipped(static_cast<std::size_t>(body));
      if (!wire_.read_all(skipped)) return -1;
      continue;
    }
    if (type == "$C") {
      control.status = kStatusStreamChange;
      header = asf_header();
      continue;
    }
    if (type == "$E") {
      control.status = kStatusEnd;
      return 0;
    }
    const std::uint16_t length = ChunkLength(head);
    if (type == "$M") {
      if (length < 4 || !read_metadata(length - 4)) return -1;
      continue;
    }
    if (length < 8) return -1;
    if (type == "$H" || IsDataChunk(head)) {
      std::array<std::byte, 4> rest;
      if (!wire_.read_all(rest)) return -1;
    }
    if (++control.packets % kMmshKeepAliveEvery == 0) keep_alive();
    const std::size_t payload = length - 8u;

    if (type == "$H") {
      if (header.raw.size() + payload > kMaxDescriptionSize) return -1;
      const std::size_t have = header.raw.size();
      header.raw.resize(have + payload);
      const std::span<std::byte> bytes = std::span(header.raw).subspan(have);
      if (!wire_.read_all(bytes)) return -1;
      const std::uint64_t total = HeaderObjectSize(header.raw);
      if (total != 0 && header.raw.size() >= total) {
        if (asf_parse_file_properties(header.raw, &header.file_properties) < 0) return -1;
        const std::uint32_t packet_size = header.file_properties.max_packet_size;
        if (packet_size == 0 || packet_size > kBufferSize) return -1;
        control.packet_size = static_cast<int>(packet_size);
        control.content_length = static_cast<std::int64_t>(
            std::min<std::uint64_t>(header.file_properties.file_size, INT64_MAX));
      }
      if (!control.output.push({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        return -1;
      return static_cast<int>(take_pending(control.output, out));
    }
    return deliver_padded_packet(wire_, payload, static_cast<std::size_t>(control.packet_size), out,
                                 control.output);
  }
}

void mmsh_stream::close() {
  keepalive_.close();
  http_stream::close();
}

}  // namespace tarvo::net
