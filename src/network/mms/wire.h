// The connection to a streaming server as the MMS and RTSP sessions see it, and the bytes that a
// session has prepared for its reader. Sessions speak only through `Wire`, so that what they send
// and how they take apart what they receive can be judged without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvo::net {

class Wire {
 public:
  virtual ~Wire() = default;
  // Bytes pushed back first, then what the socket has: at least one byte, 0 when the peer closed,
  // -1 on an error or after the receive time-out.
  virtual int read(std::span<std::byte> out) = 0;
  // All of `out`; fewer bytes when the connection ends, -1 on an error.
  virtual int read_exact(std::span<std::byte> out) = 0;
  // The bytes are read again before anything pushed back earlier or received later.
  virtual void unread(std::span<const std::byte> bytes) = 0;
  // The result of one send.
  virtual int send(std::span<const std::byte> bytes) = 0;
  // Whether bytes are ready within `seconds`.
  virtual bool has_data(double seconds) = 0;

  int send_text(std::string_view text) { return send(std::as_bytes(std::span(text))); }
  // True when all of `out` came.
  bool read_all(std::span<std::byte> out) {
    return read_exact(out) == static_cast<int>(out.size());
  }
};

// Bytes that a transport prepared (a file header, or the rest of a packet that did not fit into
// the reader's buffer) and that its read delivers first.
class PendingOutput {
 public:
  bool empty() const { return offset_ >= bytes_.size(); }
  std::size_t size() const { return bytes_.size() - offset_; }

  void assign(std::span<const std::byte> bytes) {
    bytes_.assign(bytes.begin(), bytes.end());
    offset_ = 0;
  }
  // As much as fits into `out`; the rest stays.
  std::size_t deliver(std::span<std::byte> out);

 private:
  std::vector<std::byte> bytes_;
  std::size_t offset_ = 0;
};

// Reads a data packet's `payload` bytes from the wire and delivers it padded with zero bytes to
// `packet_size`, as it lies in an ASF file: straight into `out` when it fits, else through
// `pending`. The count delivered, or -1 when the payload does not fit the packet size or does not
// arrive.
int deliver_padded_packet(Wire& wire, std::size_t payload, std::size_t packet_size,
                          std::span<std::byte> out, PendingOutput& pending);

}  // namespace tarvo::net
