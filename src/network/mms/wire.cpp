#include "network/mms/wire.h"

#include <algorithm>
#include <cstring>

namespace tarvo::net {

std::size_t PendingOutput::deliver(std::span<std::byte> out) {
  const std::size_t count = std::min(out.size(), size());
  if (count > 0) std::memcpy(out.data(), bytes_.data() + offset_, count);
  offset_ += count;
  if (empty()) {
    bytes_.clear();
    offset_ = 0;
  }
  return count;
}

int deliver_padded_packet(Wire& wire, std::size_t payload, std::size_t packet_size,
                          std::span<std::byte> out, PendingOutput& pending) {
  if (payload > packet_size || packet_size == 0) return -1;
  if (out.size() >= packet_size) {
    if (!wire.read_all(out.first(payload))) return -1;
    std::fill(out.begin() + payload, out.begin() + packet_size, std::byte{0});
    return static_cast<int>(packet_size);
  }
  std::vector<std::byte> packet(packet_size);
  if (!wire.read_all(std::span(packet).first(payload))) return -1;
  pending.assign(packet);
  return static_cast<int>(pending.deliver(out));
}

}  // namespace tarvo::net
