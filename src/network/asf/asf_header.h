// What the Windows Media transports need from an ASF header: the data packet size, the declared
// file size, the audio and video streams with their bit rates, and the choice of one audio and one
// video stream under a bandwidth limit. The header bytes themselves reach the reader unchanged.
// All numbers in ASF are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tarvo::net {

using asf_guid = std::array<std::byte, 16>;

// A GUID in the byte order in which ASF stores it: the first three groups little-endian.
constexpr asf_guid asf_make_guid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3,
                                 std::uint64_t d4) {
  asf_guid guid{};
  for (int i = 0; i < 4; ++i) guid[i] = static_cast<std::byte>(d1 >> 8 * i);
  for (int i = 0; i < 2; ++i) guid[4 + i] = static_cast<std::byte>(d2 >> 8 * i);
  for (int i = 0; i < 2; ++i) guid[6 + i] = static_cast<std::byte>(d3 >> 8 * i);
  for (int i = 0; i < 8; ++i) guid[8 + i] = static_cast<std::byte>(d4 >> 8 * (7 - i));
  return guid;
}

inline constexpr asf_guid kAsfHeaderObject =
    asf_make_guid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr asf_guid kAsfFilePropertiesObject =
    asf_make_guid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365);
inline constexpr asf_guid kAsfStreamPropertiesObject =
    asf_make_guid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365);
inline constexpr asf_guid kAsfStreamBitratePropertiesObject =
    asf_make_guid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2);
inline constexpr asf_guid kAsfDataObject =
    asf_make_guid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);

// Stream types, told apart by the first word of their GUID.
inline constexpr std::uint32_t kAsfAudioMedia = 0xF8699E40;
inline constexpr std::uint32_t kAsfVideoMedia = 0xBC19EFC0;

// The Header Object's own head: GUID, 64-bit size, object count, two reserved bytes.
inline constexpr std::size_t kAsfHeaderObjectHead = 30;
inline constexpr std::size_t kAsfFilePropertiesSize = 80;

// The data of the File Properties Object, in its order.
struct asf_file_properties {
  asf_guid file_id{};
  std::uint64_t file_size = 0;
  std::uint64_t creation_date = 0;
  std::uint64_t data_packets = 0;
  std::uint64_t play_duration = 0;  // 100 ns
  std::uint64_t send_duration = 0;
  std::uint64_t preroll = 0;  // ms
  std::uint32_t flags = 0;
  std::uint32_t min_packet_size = 0;
  std::uint32_t max_packet_size = 0;
  std::uint32_t max_bit_rate = 0;
};

// One per stream. A stream number is the whole Flags word of a Stream Properties Object; for
// streams that are not encrypted it equals the number in its low seven bits.
struct asf_header {
  std::vector<std::byte> raw;  // Accumulated while header chunks arrive.
  asf_file_properties file_properties;
  int chosen_audio = 0;
  int chosen_video = 0;
  std::vector<int> audio_streams;  // In header order.
  std::vector<int> video_streams;
};

// Fields of a data packet's Error Correction Data and Payload Parsing Information.
struct asf_packet_fields {
  int error_correction_length = 0;
  bool opaque_data = false;
  int error_correction_length_type = 0;
  bool error_correction_present = false;
  std::uint8_t length_type_flags = 0;
  std::uint8_t property_flags = 0;
  std::uint32_t packet_length = 0;
  std::uint32_t sequence = 0;
  std::uint32_t padding_length = 0;
  std::uint32_t send_time = 0;  // ms
  std::uint16_t duration = 0;
};

// The offset of the data of the first object with `guid` at or after `start` (its position plus
// the 24 bytes of GUID and size), or -1. The data itself may run past the end: callers check.
std::int64_t asf_find_object(std::size_t start, std::span<const std::byte> bytes,
                             const asf_guid& guid);

// The index of the largest value not above `limit`, the first on ties, or -1.
int asf_pick_best(std::span<const std::int64_t> values, std::int64_t limit);

// Copies the File Properties and returns the maximum data packet size, or -1 when the object is
// missing or its data does not fit.
std::int64_t asf_parse_file_properties(std::span<const std::byte> bytes, asf_file_properties* out);

// File properties, streams and the choice under `bandwidth` (bits per second; 0 means none).
// 1, or -1 for a header without file properties, with a truncated stream or bit rate list, or
// without a stream that fits.
int asf_parse_header(asf_header& header, std::uint32_t bandwidth, std::span<const std::byte> bytes);

// The offset after send time and duration, or nullopt when the packet is too short.
std::optional<std::size_t> asf_parse_packet_header(std::span<const std::byte> packet,
                                                   asf_packet_fields* out);
std::optional<std::uint32_t> asf_packet_send_time(std::span<const std::byte> packet);

// Where a partly downloaded ASF file could be resumed: the send time of its last complete packet
// and that packet's offset.
struct asf_resume_point {
  std::uint32_t send_time = 0;
  std::uint64_t offset = 0;
};
std::optional<asf_resume_point> asf_scan_local_file(const std::filesystem::path& file);

}  // namespace tarvo::net
