// The Real dialect of RTSP: DESCRIBE, the header and subscription, SETUP with the challenge's
// answer, SET_PARAMETER, PLAY, then RDT packets as RealMedia packets.
#include <algorithm>
#include <array>

#include "base/byte_reader.h"
#include "network/rtsp/rtsp_stream.h"

namespace tarvo::net {
namespace {

constexpr std::uint32_t kRealDefaultBandwidth = 10485800;

}  // namespace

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
  if (!rtsp_is_2xx(session.recv_with_body(wire_, describe))) return -1;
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

  if (options->resume) {
    const std::optional<real_resume_point> point =
        local_file.empty() ? std::nullopt : real_scan_local_file(local_file);
    if (point && point->time_stamp >= 10000) {
      options->time_range = rtsp_npt_from_ms(static_cast<std::int64_t>(point->time_stamp) - 3000);
      resume = {.resumed = true, .offset = point->offset};
    } else {
      resume = {};
    }
  }
  std::vector<std::string> play;
  if (options->bandwidth != 0) play.push_back("Bandwidth: " + std::to_string(options->bandwidth));
  play.push_back(rtsp_range_field(options->time_range));
  play.push_back(rtsp_speed_field(options->speed));
  if (session.send_request(wire_, "PLAY", session.request_url, play) < 0 ||
      !rtsp_is_2xx(session.recv_with_body(wire_, response)))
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
    if (!rtsp_is_server_message(head)) return real_rdt_to_packet(head, out);
    if (!wire_.unread(head)) return -1;
    rtsp_message message;
    if (session.recv_with_body(wire_, message) < 0) return -1;
    if (!net_starts_with_nocase(message.first, "RTSP"))
      session.send_ok(wire_, message.field("Cseq").value_or("0"));
  }
}

}  // namespace tarvo::net
