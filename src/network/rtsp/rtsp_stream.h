// RTSP (default port 554): finds out which kind of server answers and streams in its dialect. The
// Real dialect (Real and Helix servers) subscribes to the ASM rules that fit the bandwidth and
// turns every RDT packet into a RealMedia packet behind a RealMedia header built from the
// description. The Windows Media dialect (a "Server" value with "WMServer", and every "mms" URL)
// sets up the ASF streams over TCP-interleaved RTP and turns each RTP packet back into an ASF data
// packet, so that the reader sees an ASF file: the header from the description first, then the
// padded packets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "network/asf/asf_header.h"
#include "network/mms/wire.h"
#include "network/net_stream.h"
#include "network/rtsp/real_media.h"
#include "network/rtsp/rtsp_message.h"

namespace tarvo::net {

enum rtsp_dialect : int { kDialectNone = 0, kDialectReal = 1, kDialectWindowsMedia = 2 };

inline constexpr int kWmsKeepAliveEvery = 200;

// A Windows Media session description: the ASF header and the media sections.
struct wms_sdp {
  struct media {
    std::string line;  // "m=..."
    int stream = 0;
    std::string control;
  };
  std::string asf_header;
  std::vector<media> sections;
};
wms_sdp wms_parse_sdp(std::string_view text);

class rtsp_stream : public net_stream {
 public:
  int start() override;
  int read(char* buffer, int size) override;
  void close() override;

  int dialect = kDialectNone;
  rtsp_session session;
  asf_header asf;
  rm_header real_header;

 private:
  int connect();
  // 1 with the header pending, 0 when DESCRIBE got no response, -1 on any other failure.
  int wms_setup();
  bool wms_take_description(std::string_view sdp_text, asf_header& header, wms_sdp& sdp);
  int wms_setup_streams(const asf_header& header, const wms_sdp& sdp);
  int wms_play();
  int wms_read(std::span<std::byte> out);
  // The message's code, or -1.
  int wms_handle_server_message();
  int wms_rtp_to_asf(std::span<const std::byte, 8> head, std::span<std::byte> out);
  // The new stream's header of an ANNOUNCE, set up and playing; false when none came.
  bool wms_handle_announce(std::vector<std::byte>& header_bytes);

  // 1 with the RealMedia header pending, or -1.
  int real_setup();
  int real_read(std::span<std::byte> out);
  int real_rdt_to_packet(std::span<std::byte, 8> head, std::span<std::byte> out);

  SocketWire wire_{sock};
  bool failed_ = false;  // Reading the frames failed: nothing more comes from the connection.
  std::int64_t last_time_stamp_ = -1;
  int last_stream_ = -1;
};

std::unique_ptr<net_stream> rtsp_stream_new();

// Whether the 8 bytes that start a read begin a message of the server (a request or a late
// response) rather than an interleaved frame.
bool rtsp_is_server_message(std::span<const std::byte> head);
inline bool rtsp_is_2xx(int code) { return code >= 200 && code <= 299; }

// How the client names itself to Real servers, and to a server whose kind is not known yet.
inline constexpr std::string_view kRealUserAgent =
    "User-Agent: RealMedia Player Version 10.0.0.0 (linux-2.6-libc6-gcc4.1-i586)";
inline constexpr std::string_view kRealClientId = "ClientID: Linux_2.6_10.0.0.0_play32_RN01_EN_586";
inline constexpr std::string_view kRealGuid = "GUID: 00000000-0000-0000-0000-000000000000";

}  // namespace tarvo::net
