// MMS over TCP (default port 1755): the client sends identity, transport, file open, header
// request, stream selection and start as command packets, receives the ASF header in header
// packets and then ASF data packets, and answers the server's pings. The reader sees an ASF file:
// the header, then every data packet padded to the packet size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/asf/asf_header.h"
#include "network/mms/wire.h"

namespace tarvo::net {

inline constexpr int kMmstDefaultPort = 1755;

// Command ids, client to server and server to client.
enum mmst_command : std::uint16_t {
  kMmstIdentity = 1,
  kMmstTransport = 2,
  kMmstOpenFile = 5,
  kMmstStartPlaying = 7,
  kMmstHeaderRequest = 21,
  kMmstPing = 27,
  kMmstEndOfStream = 30,
  kMmstStreamSelection = 51,
  // Server to client: the answer to the start command and the file open's reply.
  kMmstStartReply = 5,
  kMmstMediaChangeReply = 33,
};

inline constexpr std::uint32_t kMmstSignature = 0xB00BFACE;
// No command from a server may be longer than this.
inline constexpr std::size_t kMmstMaxCommand = 1024000;
inline constexpr std::size_t kMmstMaxHeader = 8192;

// Packet types of a media packet head.
inline constexpr std::uint8_t kMmstHeaderPacket = 2;
inline constexpr std::uint8_t kMmstDataPacket = 4;

// A whole command packet: 48 bytes of head and the payload padded to a multiple of 8.
std::vector<std::byte> mmst_build_command(std::uint32_t sequence, std::uint32_t command,
                                          std::uint32_t first_prefix, std::uint32_t second_prefix,
                                          std::span<const std::byte> payload);

// Each byte of `text` as one UTF-16LE character, at most 499 of them, then a 16-bit zero.
std::vector<std::byte> mmst_utf16(std::string_view text);

// The session of one connection. It keeps its status, packet size, content length and the
// header that its reader gets first in the stream's control record.
class MmstSession {
 public:
  // `bandwidth` in bits per second; 0 means none.
  MmstSession(Wire& wire, net_control& control, unsigned bandwidth);

  // Runs the command sequence up to the start of playback over a connected wire. `file_name` is
  // the decoded path without its first "/". 1, or 0 with the status at kStatusError.
  int start(std::string_view host, std::string_view file_name);
  // Bytes, 0 at the end (status kStatusEnd), -1 on an error.
  int read(std::span<std::byte> out);

  const asf_header& header() const { return header_; }

 private:
  // A command head from the server after its first 8 bytes: its id, or nullopt when it is
  // malformed. Pings are answered here.
  std::optional<std::uint16_t> read_command(std::span<const std::byte, 8> head);
  void send_command(std::uint32_t command, std::uint32_t first_prefix, std::uint32_t second_prefix,
                    std::span<const std::byte> payload);
  int wait_reply();
  int recv_header(std::vector<std::byte>& header);
  int read_packets(std::span<std::byte> out);
  std::vector<std::byte> stream_selection() const;

  std::size_t packet_size() const { return static_cast<std::size_t>(control_.packet_size); }

  Wire& wire_;
  net_control& control_;
  std::uint32_t sequence_ = 0;
  asf_header header_;
  bool failed_ = false;  // Reading the packets failed: nothing more comes from the connection.
};

// The stream of an "mmst" URL, and of the last attempts at an "mms" one.
class mmst_stream : public net_stream {
 public:
  int start() override;
  int read(char* buffer, int size) override;

 private:
  SocketWire wire_{sock};
  std::optional<MmstSession> session_;
};

}  // namespace tarvo::net
