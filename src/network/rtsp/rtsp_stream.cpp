#include "network/rtsp/rtsp_stream.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

#include "base/byte_reader.h"
#include "network/sockets.h"

namespace tarvo::net {
namespace {

const std::vector<std::string> kOptionsFields = {
    std::string(kRealUserAgent),
    std::string(kRealGuid),
    std::string(kRealClientId),
    "Pragma: initiate-session",
    "RegionData: 0",
    "ClientChallenge: 4b1c6f2e9a07d3853e6a0c1f7d29b4e8",
    "CompanyID: dHJwbGF5ZXIgY2xpZW50IQ==",
    "PlayerStarttime: [19/03/2007:21:42:56 00:00]",
};

}  // namespace

bool rtsp_is_server_message(std::span<const std::byte> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), 4);
  for (const std::string_view start : {"SET_", "GET_", "OPTI", "RTSP", "ANNO"}) {
    if (net_strncasecmp(text, start, 4) == 0) return true;
  }
  return false;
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
  failed_ = false;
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

int rtsp_stream::read(char* buffer, int size) {
  if (size <= 0) return -1;
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(buffer), static_cast<size_t>(size));
  return read_after_pending(control, out, failed_, [this](std::span<std::byte> rest) {
    if (dialect == kDialectWindowsMedia) return wms_read(rest);
    if (dialect == kDialectReal) return real_read(rest);
    return -1;
  });
}

void rtsp_stream::close() {
  if (sock.socket != INVALID_SOCKET &&
      (control.status == kStatusStreaming || control.status == kStatusEnd))
    session.send_request(wire_, "TEARDOWN", session.request_url, {});
  sock.close();
}

}  // namespace tarvo::net
