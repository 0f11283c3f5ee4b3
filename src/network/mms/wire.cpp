/*
 * Passes byte spans on to socket functions that take char pointers and int lengths, and turns data
 * packets of varying length into packets of one fixed size.
 */
#include "network/mms/wire.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "network/sockets.h"

namespace tarvo::net {
namespace {

char* Chars(std::span<std::byte> bytes) { return reinterpret_cast<char*>(bytes.data()); }

// Clamped to INT_MAX, since a plain cast could turn a huge length negative.
int Size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

int SocketWire::read(std::span<std::byte> out) {
  if (out.empty()) return 0;
  return net_read(record_, Chars(out), Size(out.size()));
}

int SocketWire::read_exact(std::span<std::byte> out) {
  if (out.empty()) return 0;
  return net_read_exact(record_, Chars(out), Size(out.size()));
}

bool SocketWire::unread(std::span<const std::byte> bytes) {
  return net_unread(record_, reinterpret_cast<const char*>(bytes.data()), Size(bytes.size())) >= 0;
}

int SocketWire::send(std::span<const std::byte> bytes) {
  return net_send(record_.socket, reinterpret_cast<const char*>(bytes.data()), Size(bytes.size()),
                  record_.cancel.get());
}

bool SocketWire::has_data(double seconds) { return net_has_data(record_, seconds) > 0; }

std::size_t take_pending(net_pending_output& pending, std::span<std::byte> out) {
  if (pending.empty() || out.empty()) return 0;
  return static_cast<std::size_t>(pending.take(Chars(out), Size(out.size())));
}

int deliver_padded_packet(Wire& wire, std::size_t payload, std::size_t packet_size,
                          std::span<std::byte> out, net_pending_output& pending) {
  // Checked before the allocation below, so an announced length can't claim more than kBufferSize.
  if (payload > packet_size || packet_size == 0 || packet_size > kBufferSize) return -1;
  // Writing straight into `out` relies on `pending` being empty, or newer bytes would overtake
  // older ones; read_after_pending drains it first.
  if (out.size() >= packet_size) {
    if (!wire.read_all(out.first(payload))) return -1;
    std::fill(out.begin() + payload, out.begin() + packet_size, std::byte{0});
    return static_cast<int>(packet_size);
  }
  std::vector<std::byte> packet(payload);
  if (!wire.read_all(packet)) return -1;
  if (!pending.push_padded({reinterpret_cast<const char*>(packet.data()), packet.size()},
                           packet_size))
    return -1;
  // With a payload of 1000, a packet size of 1400 and room for 500, 1400 bytes are queued, 500 go
  // out now and 900 wait for later reads.
  return static_cast<int>(take_pending(pending, out));
}

}  // namespace tarvo::net
