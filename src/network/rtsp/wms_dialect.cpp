// The Windows Media dialect of RTSP: DESCRIBE, SETUP of the chosen streams, SET_PARAMETER, PLAY,
// then RTP packets as ASF data packets.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "base/byte_reader.h"
#include "network/rtsp/rtsp_stream.h"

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

// Whether a server's SET_PARAMETER says that the stream has ended: "EOF:", spaces, "true".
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
  return rtsp_is_2xx(code) ? 1 : -1;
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
  if (!rtsp_is_2xx(code)) return -1;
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
  // The next stream's packets are padded to its own packet size.
  header_bytes = header.raw;
  control.packet_size = static_cast<int>(header.file_properties.max_packet_size);
  control.content_length = static_cast<std::int64_t>(
      std::min<std::uint64_t>(header.file_properties.file_size, INT64_MAX));
  asf = std::move(header);
  return true;
}

int rtsp_stream::wms_read(std::span<std::byte> out) {
  for (;;) {
    if (control.status != kStatusEnd) {
      std::array<std::byte, 8> head;
      if (!wire_.read_all(head)) return -1;
      if (!rtsp_is_server_message(head)) return wms_rtp_to_asf(head, out);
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

}  // namespace tarvo::net
