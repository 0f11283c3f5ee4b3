#include "network/mms/mmst_session.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <memory>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "network/sockets.h"

namespace tarvo::net {
namespace {

constexpr std::uint32_t kClientCommandFlag = 0x00030000;
constexpr std::size_t kMaxTextCharacters = 499;
// The address that the transport command names; servers only echo it.
constexpr std::string_view kTransportAddress = "192.0.2.100";

}  // namespace

std::vector<std::byte> mmst_build_command(std::uint32_t sequence, std::uint32_t command,
                                          std::uint32_t first_prefix, std::uint32_t second_prefix,
                                          std::span<const std::byte> payload) {
  const std::uint32_t units = static_cast<std::uint32_t>((payload.size() + 7) / 8);
  ByteWriter out;
  out.U32LE(1).U32LE(kMmstSignature).U32LE(8 * units + 32).Text("MMS ");
  out.U32LE(units + 4).U32LE(sequence).U64LE(0);
  out.U32LE(units + 2).U32LE(command | kClientCommandFlag).U32LE(first_prefix).U32LE(second_prefix);
  out.Bytes(payload).Zeros(8 * units - payload.size());
  return out.Take();
}

std::vector<std::byte> mmst_utf16(std::string_view text) {
  ByteWriter out;
  for (const char c : text.substr(0, kMaxTextCharacters)) out.U16LE(static_cast<std::uint8_t>(c));
  out.U16LE(0);
  return out.Take();
}

MmstSession::MmstSession(Wire& wire, net_control& control, unsigned bandwidth)
    : wire_(wire), control_(control) {
  control_.bandwidth = bandwidth == 0 ? 0x7FFFFFFF : bandwidth;
}

void MmstSession::send_command(std::uint32_t command, std::uint32_t first_prefix,
                               std::uint32_t second_prefix, std::span<const std::byte> payload) {
  const std::vector<std::byte> packet =
      mmst_build_command(sequence_++, command, first_prefix, second_prefix, payload);
  if (wire_.send(packet) != static_cast<int>(packet.size())) std::perror("send() failed");
}

std::optional<std::uint16_t> MmstSession::read_command(std::span<const std::byte, 8> head) {
  if (ByteReader(head.subspan(4)).U32LE() != kMmstSignature) return std::nullopt;
  std::array<std::byte, 4> length_field;
  if (!wire_.read_all(length_field)) return std::nullopt;
  const std::uint32_t length = ByteReader(std::span(length_field)).U32LE();
  // The id lies at offset 36 of the packet, so a command holds at least 24 bytes after its first
  // 16.
  if (length < 24 || length > kMmstMaxCommand - 4) return std::nullopt;
  std::vector<std::byte> rest(length + 4);
  if (!wire_.read_all(rest)) return std::nullopt;
  const auto id = static_cast<std::uint16_t>(ByteReader(std::span(rest).subspan(24)).U16LE());
  if (id == kMmstPing) send_command(kMmstPing, 0, 0, {});
  return id;
}

int MmstSession::wait_reply() {
  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return -1;
    const std::optional<std::uint16_t> id = read_command(head);
    if (!id) return -1;
    if (*id != kMmstPing) return 0;
  }
}

int MmstSession::recv_header(std::vector<std::byte>& header) {
  header.clear();
  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return -1;
    ByteReader in{std::span<const std::byte>(head)};
    in.Skip(4);
    const std::uint8_t type = in.U8();
    in.Skip(1);
    const std::uint16_t length = in.U16LE();
    const bool command = ByteReader(std::span(head).subspan(4)).U32LE() == kMmstSignature;
    if (!command && type == kMmstHeaderPacket) {
      // Every header packet brings bytes, so that the limit also ends a header that never ends.
      if (length <= head.size() || header.size() + length - head.size() > kMmstMaxHeader) return -1;
      const std::size_t have = header.size();
      header.resize(have + length - head.size());
      if (!wire_.read_all(std::span(header).subspan(have))) return -1;
      if (header.size() >= 2 && header.end()[-2] == std::byte{1} &&
          header.end()[-1] == std::byte{1})
        return static_cast<int>(header.size());
      continue;
    }
    if (!read_command(head)) return -1;
  }
}

std::vector<std::byte> MmstSession::stream_selection() const {
  ByteWriter list;
  for (const auto* streams : {&header_.audio_streams, &header_.video_streams}) {
    const int chosen =
        streams == &header_.audio_streams ? header_.chosen_audio : header_.chosen_video;
    for (const int number : *streams) {
      list.U16LE(0xFFFF).U16LE(static_cast<std::uint16_t>(number));
      list.U16LE(number == chosen ? 0 : 2);
    }
  }
  return list.Take();
}

int MmstSession::start(std::string_view host, std::string_view file_name) {
  control_.status = kStatusStarting;
  failed_ = false;
  sequence_ = 0;
  auto fail = [this] {
    control_.status = kStatusError;
    return 0;
  };

  std::string identity =
      "\x1C\x03NSPlayer/7.0.0.1956; {33715801-BAB3-9D85-24E9-03B90328270A}; Host: ";
  identity.append(host);
  send_command(kMmstIdentity, 0, 0x0004000B, mmst_utf16(identity));
  if (wait_reply() < 0) return fail();

  std::string transport("\x02\x00\\\\", 4);
  transport.append(kTransportAddress).append("\\TCP\\1037");
  ByteWriter transport_payload;
  transport_payload.Zeros(8).Bytes(mmst_utf16(transport));
  send_command(kMmstTransport, 0, 0, transport_payload.bytes());
  wait_reply();

  ByteWriter open_payload;
  open_payload.Zeros(8).Bytes(mmst_utf16(file_name));
  send_command(kMmstOpenFile, 0, 0, open_payload.bytes());
  wait_reply();

  std::array<std::byte, 40> header_request{};
  header_request[32] = std::byte{2};
  send_command(kMmstHeaderRequest, 1, 0, header_request);

  std::vector<std::byte> header;
  if (recv_header(header) <= 0) return fail();
  header_.raw = header;
  if (asf_parse_header(header_, control_.bandwidth, header) < 0) return fail();
  if (header_.file_properties.max_packet_size == 0 ||
      header_.file_properties.max_packet_size > kBufferSize)
    return fail();
  control_.output.clear();
  control_.output.push({reinterpret_cast<const char*>(header.data()), header.size()});
  control_.content_length = static_cast<std::int64_t>(
      std::min<std::uint64_t>(header_.file_properties.file_size, INT64_MAX));
  control_.packet_size = static_cast<int>(header_.file_properties.max_packet_size);

  const std::vector<std::byte> selection = stream_selection();
  const auto count =
      static_cast<std::uint32_t>(header_.audio_streams.size() + header_.video_streams.size());
  send_command(kMmstStreamSelection, count, ByteReader(std::span(selection)).U32LE(),
               std::span(selection).subspan(std::min<std::size_t>(4, selection.size())));
  wait_reply();

  std::array<std::byte, 24> play{};
  std::fill(play.begin() + 8, play.begin() + 16, std::byte{0xFF});
  play[20] = std::byte{4};
  send_command(kMmstStartPlaying, 1, 0, play);

  control_.status = kStatusStreaming;
  return 1;
}

int MmstSession::read(std::span<std::byte> out) {
  return read_after_pending(control_, out, failed_,
                            [this](std::span<std::byte> rest) { return read_packets(rest); });
}

int MmstSession::read_packets(std::span<std::byte> out) {
  for (;;) {
    std::array<std::byte, 8> head;
    if (!wire_.read_all(head)) return -1;
    const bool command = ByteReader(std::span(head).subspan(4)).U32LE() == kMmstSignature;
    if (!command) {
      if (std::to_integer<std::uint8_t>(head[4]) != kMmstDataPacket) return -1;
      const std::uint16_t length = ByteReader(std::span(head).subspan(6)).U16LE();
      if (length < head.size()) return -1;
      ++control_.packets;
      return deliver_padded_packet(wire_, length - head.size(), packet_size(), out,
                                   control_.output);
    }
    const std::optional<std::uint16_t> id = read_command(head);
    if (!id) return -1;
    if (*id == kMmstEndOfStream) {
      control_.status = kStatusEnd;
      return 0;
    }
  }
}

std::unique_ptr<net_stream> mmst_stream_new() { return std::make_unique<mmst_stream>(); }

int mmst_stream::start() {
  control.status = kStatusStarting;
  if (!url || !options) return 0;
  session_.emplace(wire_, control, options->bandwidth);
  // The file is the decoded text after the first "/".
  const std::size_t slash = url->rest.find('/');
  const std::string file_name =
      slash == std::string::npos ? std::string() : net_url_unescape(url->rest.substr(slash + 1));
  if (!net_is_safe_text(url->host)) return 0;
  net_server_info_set(server, url->host, url->port, kMmstDefaultPort);
  if (net_connect_tunnelled(*this, server.server_host, server.server_port) == INVALID_SOCKET) {
    control.status = kStatusError;
    return 0;
  }
  return session_->start(server.server_host, file_name);
}

int mmst_stream::read(char* buffer, int size) {
  if (size <= 0 || !session_) return -1;
  return session_->read({reinterpret_cast<std::byte*>(buffer), static_cast<std::size_t>(size)});
}

}  // namespace tarvo::net
