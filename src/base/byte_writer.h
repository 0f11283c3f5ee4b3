#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

// Builds a header or a packet field by field; the counterpart of `ByteReader`.
class ByteWriter {
 public:
  ByteWriter& U8(std::uint8_t value) { return UintLE(value, 1); }
  ByteWriter& U16LE(std::uint16_t value) { return UintLE(value, 2); }
  ByteWriter& U32LE(std::uint32_t value) { return UintLE(value, 4); }
  ByteWriter& U64LE(std::uint64_t value) { return UintLE(value, 8); }
  ByteWriter& U16BE(std::uint16_t value) { return UintBE(value, 2); }
  ByteWriter& U32BE(std::uint32_t value) { return UintBE(value, 4); }
  ByteWriter& U64BE(std::uint64_t value) { return UintBE(value, 8); }

  // The low `size` bytes of the value, 0 to 8.
  ByteWriter& UintLE(std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes_.push_back(static_cast<std::byte>(value >> 8 * i));
    return *this;
  }
  ByteWriter& UintBE(std::uint64_t value, std::size_t size) {
    while (size-- > 0) bytes_.push_back(static_cast<std::byte>(value >> 8 * size));
    return *this;
  }

  ByteWriter& Bytes(std::span<const std::byte> bytes);
  ByteWriter& Text(std::string_view text) { return Bytes(std::as_bytes(std::span(text))); }
  ByteWriter& Zeros(std::size_t count);

  // A record or GUID as it lies in memory.
  template <class T>
  requires std::is_trivially_copyable_v<T> ByteWriter& Struct(const T& value) {
    return Bytes(std::as_bytes(std::span(&value, 1)));
  }

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::byte> bytes() const { return bytes_; }
  std::vector<std::byte> Take() { return std::exchange(bytes_, {}); }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace base

namespace tarvo {
using base::ByteWriter;
}
