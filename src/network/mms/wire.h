// The connection to a streaming server as the MMS and RTSP sessions see it. Sessions speak only
// through `Wire`, so that what they send and how they take apart what they receive can be judged
// without a socket; `SocketWire` is the real one, over a stream's socket record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "network/net_stream.h"

namespace tarvo::net {

class Wire {
 public:
  virtual ~Wire() = default;
  // Bytes pushed back first, then what the socket has: at least one byte, 0 when the peer closed,
  // -1 on an error or after the receive time-out.
  virtual int read(std::span<std::byte> out) = 0;
  // All of `out`; fewer bytes when the connection ends, -1 on an error.
  virtual int read_exact(std::span<std::byte> out) = 0;
  // The bytes are read again before anything pushed back earlier or received later. False when
  // they do not fit the read-ahead buffer.
  virtual bool unread(std::span<const std::byte> bytes) = 0;
  // The count sent, or -1.
  virtual int send(std::span<const std::byte> bytes) = 0;
  // Whether bytes are ready within `seconds`.
  virtual bool has_data(double seconds) = 0;

  int send_text(std::string_view text) { return send(std::as_bytes(std::span(text))); }
  // True when all of `out` came.
  bool read_all(std::span<std::byte> out) {
    return read_exact(out) == static_cast<int>(out.size());
  }
};

class SocketWire : public Wire {
 public:
  explicit SocketWire(net_socket& record) : record_(record) {}

  int read(std::span<std::byte> out) override;
  int read_exact(std::span<std::byte> out) override;
  bool unread(std::span<const std::byte> bytes) override;
  int send(std::span<const std::byte> bytes) override;
  bool has_data(double seconds) override;

 private:
  net_socket& record_;
};

// Reads a data packet's `payload` bytes from the wire and delivers it padded with zero bytes to
// `packet_size`, as it lies in an ASF file: straight into `out` when it fits, else through
// `pending`. The count delivered, or -1 when the payload does not fit the packet size or does not
// arrive.
int deliver_padded_packet(Wire& wire, std::size_t payload, std::size_t packet_size,
                          std::span<std::byte> out, net_pending_output& pending);

// Pending output first: the count delivered into `out`.
std::size_t take_pending(net_pending_output& pending, std::span<std::byte> out);

// A session's read: the pending output first, then what `more` reads into the rest of `out` (its
// count, or -1). A failure of `more` may leave the connection inside a packet, so `failed` is then
// set and the connection is not read again: what was pending still reaches the reader, and the
// next read fails.
template <typename ReadMore>
int read_after_pending(net_control& control, std::span<std::byte> out, bool& failed,
                       ReadMore more) {
  const std::size_t delivered = take_pending(control.output, out);
  if (delivered == out.size() || control.status == kStatusEnd) return static_cast<int>(delivered);
  if (!failed) {
    const int result = more(out.subspan(delivered));
    if (result >= 0) return static_cast<int>(delivered) + result;
    failed = true;
  }
  return delivered > 0 ? static_cast<int>(delivered) : -1;
}

}  // namespace tarvo::net
