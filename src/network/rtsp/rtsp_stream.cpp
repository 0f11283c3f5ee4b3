#include "network/rtsp/rtsp_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "base/byte_reader.h"
#include "network/sockets.h"

namespace tarvo::net {
namespace {

constexpr std::string_view kWmsUserAgent =
    "User-Agent: WMPlayer/11.0.5721.5145 guid/3300AD50-2C39-46C0-AE0A-E1D79F0FD2D8";
constexpr std::string_view kWmsSupported =
    "Supported: com.microsoft.wm.srvppair, com.microsoft.wm.sswitch, com.microsoft.wm.eosmsg, "
    "com.microsoft.wm.fastcache, com.microsoft.wm.packetpairssrc, "
    "com.microsoft.wm.startupprofile";
constexpr std::string_view kWmsTransport =
    "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=75afe1e1;mode=PLAY";
constexpr std::string_view kAsfHeaderAttribute =
    "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64,";

// The identity that the first request shows a server whose kind is not known yet.
constexpr std::string_view kRealUserAgent =
    "User-Agent: RealMedia Player Version 10.0.0.0 (linux-2.6-libc6-gcc4.1-i586)";
constexpr std::string_view kRealClientId = "ClientID: Linux_2.6_10.0.0.0_play32_RN01_EN_586";
constexpr std::string_view kRealGuid = "GUID: 00000000-0000-0000-0000-000000000000";
constexpr std::uint32_t kRealDefaultBandwidth = 10485800;

const std::vector<std::string> kOptionsFields = {
    std::string(kRealUserAgent),
    std::string(kRealGuid),
    std::string(kRealClientId),
    "Pragma: initiate-session",
    "RegionData: 0",
    "ClientChallenge: 4b1c6f2e9a07d3853e6a0c1f7d29b4e8",
    "CompanyID: dHJwbGF5ZXIgY2xpZW50IDE=",
    "PlayerStarttime: [19/03/2007:21:42:56 00:00]",
};

bool IsServerMessage(std::span<const std::byte> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), 4);
  for (const std::string_view start : {"SET_", "GET_", "OPTI", "RTSP", "ANNO"}) {
    if (net_strncasecmp(text, start, 4) == 0) return true;
  }
  return false;
}

bool Is2xx(int code) { return code >= 200 && code <= 299; }

bool SaysEndOfFile(std::string_view body) {
  for (std::size_t at = body.find("EOF:"); at != std::string_view::npos;
       at = body.find("EOF:", at + 1)) {
    std::string_view rest = body.substr(at + 4);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (net_starts_with_nocase(rest, "true")) return true;
  }
  return false;
}

}  // namespace

wms_sdp wms_parse_sdp(std::string_view text) {
  wms_sdp sdp;
  const std::vector<std::string_view> lines = sdp_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto header = sdp_get_value(lines[i], kAsfHeaderAttribute)) {
      sdp.asf_header = net_base64_decode(*header).value_or("");
    } else if (lines[i].starts_with("m=")) {
      wms_sdp::media section{.line = std::string(lines[i])};
      for (; i + 1 < lines.size() && !lines[i + 1].starts_with("m"); ++i) {
        if (const auto control = sdp_get_value(lines[i + 1], "a=control:"))
          section.control = *control;
        if (const auto stream = sdp_get_value(lines[i + 1], "a=stream:"))
          section.stream = std::atoi(stream->c_str());
      }
      sdp.sections.push_back(std::move(section));
    }
  }
  return sdp;
}

std::unique_ptr<net_stream> rtsp_stream_new() { return std::make_unique<rtsp_stream>(); }

int rtsp_stream::connect() {
  net_server_info_set(server, url->host, url->port, kRtspDefaultPort);
  session = rtsp_session();
  session.request_url = "rtsp://" + server.server_host + ":" + std::to_string(server.server_port) +
                        url->path.value_or("");
  return net_connect_tunnelled(*this, server.server_host, server.server_port) == INVALID_SOCKET ? -1
                                                                                                : 1;
}

int rtsp_stream::start() {
  control.status = kStatusStarting;
  if (!url || !options || !net_is_safe_text(url->host) || !net_is_safe_text(url->path.value_or("")))
    return -1;
  std::string server_name;
  if (options->protocol_type == kProtocolMms) {
    server_name = "WMServer";
  } else {
    if (connect() < 0) return -1;
    if (session.send_request(
            wire_, "OPTIONS",
            "rtsp://" + server.server_host + ":" + std::to_string(server.server_port),
            kOptionsFields) < 0)
      return -1;
    rtsp_message response;
    if (session.recv_with_body(wire_, response) < 0) return -1;
    server_name = session.server_name;
    if (server_name.empty())
      server_name = response.field("RealChallenge1") ? "Real" : "Unknown Server";
  }

  if (server_name.find("Real") != std::string::npos ||
      server_name.find("Helix") != std::string::npos) {
    if (real_setup() < 0) return -1;
    control.content_length = real_header.data_size;
    dialect = kDialectReal;
    control.status = kStatusStreaming;
    return 1;
  }
  if (server_name.find("WMServer") == std::string::npos) return -1;

  sock.close();
  server = net_server_info();
  if (connect() < 0) {
    control.status = kStatusError;
    return -1;
  }
  const int setup = wms_setup();
  if (setup <= 0) {
    if (setup == 0) control.status = kStatusError;
    return -1;
  }
  control.packet_size = static_cast<int>(asf.file_properties.max_packet_size);
  control.content_length =
      static_cast<std::int64_t>(std::min<std::uint64_t>(asf.file_properties.file_size, INT64_MAX));
  dialect = kDialectWindowsMedia;
  control.status = kStatusStreaming;
  return 1;
}

bool rtsp_stream::wms_take_description(std::string_view sdp_text, asf_header& header,
                                       wms_sdp& sdp) {
  sdp = wms_parse_sdp(sdp_text);
  if (sdp.asf_header.size() <= kAsfHeaderObjectHead) return false;
  const auto bytes = std::as_bytes(std::span(sdp.asf_header));
  header = asf_header();
  asf_parse_header(header, control.bandwidth, bytes);
  header.raw.assign(bytes.begin(), bytes.end());
  const std::uint32_t packet_size = header.file_properties.max_packet_size;
  return packet_size > 0 && packet_size <= kBufferSize;
}

int rtsp_stream::wms_setup_streams(const asf_header& header, const wms_sdp& sdp) {
  if (header.audio_streams.empty() && header.video_streams.empty()) return -1;
  int result = -1;
  for (const bool audio : {true, false}) {
    if ((audio ? header.audio_streams : header.video_streams).empty()) continue;
    const int chosen = audio ? header.chosen_audio : header.chosen_video;
    std::string control_text = audio ? "audio" : "video";
    for (const wms_sdp::media& section : sdp.sections) {
      if (section.stream == chosen && !section.control.empty()) control_text = section.control;
    }
    if (!net_is_safe_text(control_text)) return -1;
    const std::string uri = control_text.find("://") != std::string::npos
                                ? control_text
                                : session.request_url + "/" + control_text;
    if (session.send_request(wire_, "SETUP", uri,
                             {std::string(kWmsSupported), std::string(kWmsTransport)}) < 0)
      return -1;
    rtsp_message response;
    result = session.recv_with_body(wire_, response);
    if (result < 0) return -1;
  }
  return result;
}

int rtsp_stream::wms_play() {
  if (session.send_request(wire_, "SET_PARAMETER", session.request_url,
                           {std::string(kWmsUserAgent)}) < 0)
    return -1;
  rtsp_message parameter;
  if (session.recv_with_body(wire_, parameter) < 0) return -1;

  if (options->resume && !local_file.empty()) {
    if (const auto point = asf_scan_local_file(local_file); point && point->send_time >= 10000) {
      options->time_range = rtsp_npt_from_ms(static_cast<std::int64_t>(point->send_time) - 3000);
      resume = {.resumed = true, .offset = point->offset};
    } else {
      resume = {};
    }
  }
  const unsigned bandwidth = options->bandwidth != 0 ? options->bandwidth : 2147483647u;
  if (session.send_request(
          wire_, "PLAY", session.request_url,
          {std::string(kWmsUserAgent), rtsp_range_field(options->time_range),
           rtsp_speed_field(options->speed), "Bandwidth: " + std::to_string(bandwidth),
           "X-Accelerate-Streaming: AccelDuration = 18000;AccelBandwidth=" +
               std::to_string(bandwidth)}) < 0)
    return -1;
  rtsp_message play;
  const int code = session.recv_with_body(wire_, play);
  return Is2xx(code) ? 1 : -1;
}

int rtsp_stream::wms_setup() {
  control.bandwidth = options->bandwidth != 0 ? options->bandwidth : 0x7FFFFFFF;
  session.cseq = 1;
  if (session.send_request(wire_, "DESCRIBE", session.request_url,
                           {std::string(kWmsUserAgent), std::string(kWmsSupported)}) < 0)
    return 0;
  rtsp_message describe;
  const int code = session.recv_with_body(wire_, describe);
  if (code < 0) return 0;
  if (!Is2xx(code)) return -1;
  wms_sdp sdp;
  if (!wms_take_description(describe.body, asf, sdp)) return -1;
  if (wms_setup_streams(asf, sdp) < 0 || wms_play() < 0) return -1;
  control.output.clear();
  return control.output.push({reinterpret_cast<const char*>(asf.raw.data()), asf.raw.size()}) ? 1
                                                                                              : -1;
}

int rtsp_stream::wms_handle_server_message() {
  rtsp_message message;
  const int code = session.recv_with_body(wire_, message);
  if (code < 0) return -1;
  if (net_starts_with_nocase(message.first, "RTSP")) return code;  // A late response.
  if (code == kRtspSetParameter && SaysEndOfFile(message.body)) {
    control.status = kStatusEnd;
    return 0;
  }
  session.send_ok(wire_, message.field("Cseq").value_or("0"));
  return code;
}

int rtsp_stream::wms_rtp_to_asf(std::span<const std::byte, 8> head, std::span<std::byte> out) {
  if (head[0] != std::byte{'$'}) return -1;
  const std::uint32_t frame = ByteReader(head.subspan(1, 3)).U24BE();
  std::array<std::byte, 8> rtp_rest;
  if (!wire_.read_all(rtp_rest)) return -1;
  const std::size_t csrc = 4 * (std::to_integer<std::size_t>(head[4]) & 0x0F);
  std::vector<std::byte> skipped(csrc);
  std::array<std::byte, 4> payload_header;
  if (!wire_.read_all(skipped) || !wire_.read_all(payload_header)) return -1;
  const auto flags = std::to_integer<std::uint8_t>(payload_header[0]);
  std::size_t optional = 0;
  for (const std::uint8_t flag : {0x10, 0x20, 0x08}) optional += (flags & flag) ? 4 : 0;
  std::vector<std::byte> optional_bytes(optional);
  if (!wire_.read_all(optional_bytes)) return -1;
  const std::size_t overhead = 12 + csrc + 4 + optional;
  const auto packet_size = static_cast<std::size_t>(control.packet_size);
  if (frame < overhead || frame - overhead > packet_size) return -1;
  if (++control.packets % kWmsKeepAliveEvery == 0 &&
      session.send_request(wire_, "GET_PARAMETER", session.request_url, {}) < 0)
    return -1;
  return deliver_padded_packet(wire_, frame - overhead, packet_size, out, control.output);
}

bool rtsp_stream::wms_handle_announce(std::vector<std::byte>& header_bytes) {
  std::array<std::byte, 8> head;
  if (!wire_.read_all(head)) return false;
  if (std::string_view(reinterpret_cast<const char*>(head.data()), head.size()) != "ANNOUNCE") {
    wire_.unread(head);
    return false;
  }
  if (!wire_.unread(head)) return false;
  rtsp_message announce;
  if (session.recv_with_body(wire_, announce) != kRtspAnnounce) return false;
  session.send_ok(wire_, announce.field("Cseq").value_or("0"));
  asf_header header;
  wms_sdp sdp;
  if (!wms_take_description(announce.body, header, sdp)) return false;
  if (wms_setup_streams(header, sdp) < 0 || wms_play() < 0) return false;
  header_bytes = header.raw;
  return true;
}

int rtsp_stream::wms_read(std::span<std::byte> out) {
  for (;;) {
    if (control.status != kStatusEnd) {
      std::array<std::byte, 8> head;
      if (!wire_.read_all(head)) return -1;
      if (!IsServerMessage(head)) return wms_rtp_to_asf(head, out);
      if (!wire_.unread(head) || wms_handle_server_message() < 0) return -1;
      if (control.status != kStatusEnd) continue;
    }
    // The next stream of a playlist may follow on the same connection.
    std::vector<std::byte> header_bytes;
    if (wire_.has_data(2.0) && wms_handle_announce(header_bytes)) {
      if (!control.output.push(
              {reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size()}))
        return -1;
      control.status = kStatusStreamChange;
      return static_cast<int>(take_pending(control.output, out));
    }
    return 0;
  }
}

int rtsp_stream::read(char* buffer, int size) {
  if (size <= 0) return -1;
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(buffer), static_cast<size_t>(size));
  const std::size_t delivered = take_pending(control.output, out);
  if (delivered == out.size() || control.status == kStatusEnd) return static_cast<int>(delivered);
  int result = -1;
  if (dialect == kDialectWindowsMedia) result = wms_read(out.subspan(delivered));
  if (dialect == kDialectReal) result = real_read(out.subspan(delivered));
  if (result < 0) return -1;
  return static_cast<int>(delivered) + result;
}

void rtsp_stream::close() {
  if (sock.socket != INVALID_SOCKET &&
      (control.status == kStatusStreaming || control.status == kStatusEnd))
    session.send_request(wire_, "TEARDOWN", session.request_url, {});
  sock.close();
}

int rtsp_stream::real_setup() {
  const std::uint32_t bandwidth =
      options->bandwidth != 0 ? options->bandwidth : kRealDefaultBandwidth;
  control.bandwidth = bandwidth;
  if (session.send_request(
          wire_, "DESCRIBE", session.request_url,
          {"Accept: application/sdp", std::string(kRealUserAgent),
           "Require: com.real.retain-entity-for-setup", "Bandwidth: " + std::to_string(bandwidth),
           "Language: en-US", "RegionData: 0", std::string(kRealClientId), std::string(kRealGuid),
           "SupportsMaximumASMBandwidth: 1"}) < 0)
    return -1;
  rtsp_message describe;
  if (!Is2xx(session.recv_with_body(wire_, describe))) return -1;
  if (const auto etag = describe.field("ETag")) session.etag = *etag;

  real_header_result built = real_build_header(real_parse_sdp(describe.body), bandwidth);
  if (built.header.streams.empty()) return -1;
  for (const rm_mdpr& stream : built.header.streams) {
    if (stream.type_specific.size() > kMaxDescriptionSize) return -1;
  }

  const real_challenge_answer answer = real_challenge_response(session.challenge);
  const std::string transport = "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play";
  if (!net_is_safe_text(session.etag)) return -1;
  rtsp_message response;
  if (session.send_request(wire_, "SETUP", session.request_url + "/streamid=0",
                           {"RealChallenge2: " + answer.response + ", sd=" + answer.checksum,
                            "If-Match: " + session.etag, "RDTFeatureLevel: 2", transport}) < 0 ||
      session.recv_with_body(wire_, response) < 0)
    return -1;
  if (built.header.streams.size() > 1 &&
      (session.send_request(wire_, "SETUP", session.request_url + "/streamid=1",
                            {transport, "If-Match: " + session.etag}) < 0 ||
       session.recv_with_body(wire_, response) < 0))
    return -1;

  std::vector<std::string> subscribe = {built.subscribe};
  if (options->bandwidth != 0)
    subscribe.push_back("SetDeliveryBandwidth: Bandwidth=" + std::to_string(options->bandwidth) +
                        ";BackOff=0");
  if (session.send_request(wire_, "SET_PARAMETER", session.request_url, subscribe) < 0 ||
      session.recv_with_body(wire_, response) < 0)
    return -1;

  std::vector<std::string> play;
  if (options->bandwidth != 0) play.push_back("Bandwidth: " + std::to_string(options->bandwidth));
  play.push_back(rtsp_range_field(options->time_range));
  play.push_back(rtsp_speed_field(options->speed));
  if (session.send_request(wire_, "PLAY", session.request_url, play) < 0 ||
      !Is2xx(session.recv_with_body(wire_, response)))
    return -1;

  real_header = std::move(built.header);
  const std::string header_bytes = rm_write_header(real_header);
  control.output.clear();
  return control.output.push(header_bytes) ? 1 : -1;
}

int rtsp_stream::real_rdt_to_packet(std::span<std::byte, 8> head, std::span<std::byte> out) {
  if (head[0] != std::byte{'$'}) return -1;
  std::uint32_t frame = ByteReader(std::span<const std::byte>(head).subspan(1, 3)).U24BE();
  auto is_data = [&] { return head[4] == std::byte{0x40} || head[4] == std::byte{0x42}; };
  if (!is_data()) {
    if (head[6] == std::byte{6}) {
      control.status = kStatusEnd;
      return 0;
    }
    // A control packet of 9 bytes, then the data packet of the same frame.
    std::array<std::byte, 5> rest;
    if (frame < 9 || !wire_.read_all(rest) || !wire_.read_all(head.subspan(4))) return -1;
    frame -= 9;
    if (!is_data()) return -1;
  }
  std::array<std::byte, 6> more;
  if (frame < 10 || frame + 2 > 0xFFFF || !wire_.read_all(more)) return -1;
  ++control.packets;
  const std::size_t payload = frame - 10;
  const int stream = (std::to_integer<int>(head[4]) >> 1) & 1;
  const std::uint32_t time_stamp = ByteReader(std::span<const std::byte>(more).first(4)).U32BE();
  const bool can_start_key_frame = (std::to_integer<int>(head[7]) & 1) == 0;
  const bool key =
      can_start_key_frame && (time_stamp != last_time_stamp_ || stream != last_stream_);
  last_time_stamp_ = time_stamp;
  last_stream_ = stream;
  const std::string packet_header = rm_write_packet_header(
      static_cast<std::uint16_t>(frame + 2), static_cast<std::uint16_t>(stream), time_stamp, key);

  if (packet_header.size() + payload < out.size()) {
    std::copy_n(reinterpret_cast<const std::byte*>(packet_header.data()), packet_header.size(),
                out.begin());
    if (!wire_.read_all(out.subspan(packet_header.size(), payload))) return -1;
    return static_cast<int>(packet_header.size() + payload);
  }
  std::string packet = packet_header;
  packet.resize(packet_header.size() + payload);
  if (!wire_.read_all(std::as_writable_bytes(std::span(packet)).subspan(packet_header.size())) ||
      !control.output.push(packet))
    return -1;
  return static_cast<int>(take_pending(control.output, out));
}

int rtsp_stream::real_read(std::span<std::byte> out) {
  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return -1;
    if (!IsServerMessage(head)) return real_rdt_to_packet(head, out);
    if (!wire_.unread(head)) return -1;
    rtsp_message message;
    if (session.recv_with_body(wire_, message) < 0) return -1;
    if (!net_starts_with_nocase(message.first, "RTSP"))
      session.send_ok(wire_, message.field("Cseq").value_or("0"));
  }
}

}  // namespace tarvo::net
