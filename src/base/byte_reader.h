#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace base {

// Reads fields from bytes that came from outside. A read past the end yields zero or nothing and
// fails the reader for good, so a parser reads all its fields and asks `ok()` once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(std::as_bytes(bytes)) {}
  explicit ByteReader(std::string_view bytes) : bytes_(std::as_bytes(std::span(bytes))) {}

  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return bytes_.size() - position_; }

  std::uint8_t U8() { return static_cast<std::uint8_t>(UintLE(1)); }
  std::uint16_t U16LE() { return static_cast<std::uint16_t>(UintLE(2)); }
  std::uint32_t U24LE() { return static_cast<std::uint32_t>(UintLE(3)); }
  std::uint32_t U32LE() { return static_cast<std::uint32_t>(UintLE(4)); }
  std::uint64_t U64LE() { return UintLE(8); }
  std::uint16_t U16BE() { return static_cast<std::uint16_t>(UintBE(2)); }
  std::uint32_t U24BE() { return static_cast<std::uint32_t>(UintBE(3)); }
  std::uint32_t U32BE() { return static_cast<std::uint32_t>(UintBE(4)); }
  std::uint64_t U64BE() { return UintBE(8); }

  // An unsigned number of `size` bytes, 0 to 8.
  std::uint64_t UintLE(std::size_t size) {
    const std::span<const std::byte> field = Bytes(size);
    std::uint64_t value = 0;
    for (auto byte = field.rbegin(); byte != field.rend(); ++byte) {
      value = value << 8 | std::to_integer<std::uint64_t>(*byte);
    }
    return value;
  }
  std::uint64_t UintBE(std::size_t size) {
    std::uint64_t value = 0;
    for (const std::byte byte : Bytes(size))
      value = value << 8 | std::to_integer<std::uint64_t>(byte);
    return value;
  }

  // A record or GUID that is stored as it lies in memory.
  template <class T>
  requires std::is_trivially_copyable_v<T> T Struct() {
    T value{};
    const std::span<const std::byte> field = Bytes(sizeof(T));
    if (!field.empty()) std::memcpy(&value, field.data(), sizeof(T));
    return value;
  }

  // Counts are 64-bit so that a size field is never cut short on its way here.
  std::span<const std::byte> Bytes(std::uint64_t count) {
    if (!ok_ || count > remaining()) {
      Fail();
      return {};
    }
    const auto field = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += field.size();
    return field;
  }
  std::string_view Text(std::uint64_t count) {
    const std::span<const std::byte> field = Bytes(count);
    return {reinterpret_cast<const char*>(field.data()), field.size()};
  }
  std::span<const std::byte> Rest() { return Bytes(remaining()); }

  // A reader over the next `count` bytes; failed, like this one, when they are not there.
  ByteReader Sub(std::uint64_t count) {
    ByteReader sub(Bytes(count));
    sub.ok_ = ok_;
    return sub;
  }

  void Skip(std::uint64_t count) { Bytes(count); }
  void Seek(std::uint64_t position) {
    position_ = 0;
    Skip(position);
  }

  // For a field that was read but makes no sense.
  void Fail() {
    ok_ = false;
    position_ = bytes_.size();
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace base

namespace tarvo {
using base::ByteReader;
}
