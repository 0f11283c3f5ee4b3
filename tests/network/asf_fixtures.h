// ASF headers built field by field, for cases that no encoder writes, and the command that makes a
// real ASF file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/byte_writer.h"
#include "network/asf/asf_header.h"
#include "support/stream_servers.h"

namespace tarvo::test {

enum AsfStreamType : std::uint32_t {
  kAudio = net::kAsfAudioMedia,
  kVideo = net::kAsfVideoMedia,
  kCommand = 0x59DACFC0,
};

struct AsfStream {
  AsfStreamType type;
  int number;
  std::int64_t bit_rate;  // Negative: the stream has no record in the bit rate list.
};

inline void AppendAsfObject(ByteWriter& out, const net::asf_guid& guid,
                            std::span<const std::byte> data) {
  out.Bytes(guid).U64LE(24 + data.size()).Bytes(data);
}

// A Header Object with File Properties (packet size 1600, file size 123456), one Stream
// Properties Object per stream and a Stream Bitrate Properties Object, ending like the head of a
// Data Object.
inline std::vector<std::byte> MakeAsfHeader(const std::vector<AsfStream>& streams) {
  ByteWriter objects;
  ByteWriter properties;
  properties.Zeros(16).U64LE(123456).U64LE(0).U64LE(10).U64LE(0).U64LE(0).U64LE(3000).U32LE(2);
  properties.U32LE(1600).U32LE(1600).U32LE(128000);
  AppendAsfObject(objects, net::kAsfFilePropertiesObject, properties.bytes());
  ByteWriter rates;
  int rated = 0;
  for (const AsfStream& stream : streams) {
    ByteWriter data;
    data.U32LE(stream.type).Zeros(12).Zeros(16).U64LE(0).U32LE(0).U32LE(0);
    data.U16LE(static_cast<std::uint16_t>(stream.number)).U32LE(0);
    AppendAsfObject(objects, net::kAsfStreamPropertiesObject, data.bytes());
    if (stream.bit_rate >= 0) {
      rates.U16LE(static_cast<std::uint16_t>(stream.number));
      rates.U32LE(static_cast<std::uint32_t>(stream.bit_rate));
      ++rated;
    }
  }
  if (rated > 0) {
    ByteWriter list;
    list.U16LE(static_cast<std::uint16_t>(rated)).Bytes(rates.bytes());
    AppendAsfObject(objects, net::kAsfStreamBitratePropertiesObject, list.bytes());
  }
  ByteWriter header;
  header.Bytes(net::kAsfHeaderObject)
      .U64LE(30 + objects.size())
      .U32LE(static_cast<std::uint32_t>(streams.size() + 2));
  header.U8(1).U8(2).Bytes(objects.bytes());
  header.Bytes(net::kAsfDataObject).U64LE(50).Zeros(16).U64LE(0).U8(1).U8(1);
  return header.Take();
}

inline int ParseResult(std::span<const std::byte> bytes) {
  net::asf_header header;
  return net::asf_parse_header(header, 0, bytes);
}

}  // namespace tarvo::test
