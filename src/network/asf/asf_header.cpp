/*
 * Reads ASF headers and data packets from byte spans. Objects are found by scanning for their
 * GUIDs, not by walking the nesting, so asf_parse_header takes the file properties, the streams
 * and the bit rates in separate passes before it picks streams. asf_scan_local_file joins both
 * sides: the packet size from the file properties locates the last whole packet, and that packet's
 * header gives the send time. No state is kept between calls.
 */
#include "network/asf/asf_header.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "base/byte_reader.h"

namespace tarvo::net {
namespace {

// Offsets inside the data of a Stream Properties Object: stream type GUID, error correction
// GUID, time offset, two lengths, then the Flags word that holds the stream number.
constexpr std::size_t kStreamFlagsOffset = 48;
// The fixed fields: 16 + 16 + 8 + 4 + 4 bytes, the 2 of the Flags word and 4 reserved.
constexpr std::size_t kStreamPropertiesMinimum = 54;

// Replaces a bandwidth of 0. A declared rate above it is still not picked.
constexpr std::int64_t kNoLimit = 0x7FFFFFFF;

// Parallel lists: rates[i] belongs to numbers[i], so both must keep the same length and order.
struct StreamList {
  std::vector<int> numbers;
  std::vector<std::int64_t> rates;
};

// 0, 1, 2 or 4 bytes by a two-bit length type.
std::uint32_t ReadByType(ByteReader& in, int type) {
  static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
  // The mask lets callers pass the flags byte merely shifted, with higher bits still set.
  return static_cast<std::uint32_t>(in.UintLE(kSizes[type & 3]));
}

}  // namespace

std::int64_t asf_find_object(std::size_t start, std::span<const std::byte> bytes,
                             const asf_guid& guid) {
  // As far as a GUID and most of a size field fit.
  for (std::size_t position = start; position + 20 <= bytes.size(); ++position) {
    // A match may lie at any byte, even inside another object's data. One that starts 20 bytes
    // before the end gives an offset 4 past it.
    if (std::memcmp(bytes.data() + position, guid.data(), guid.size()) == 0)
      return static_cast<std::int64_t>(position + 24);
  }
  return -1;
}

int asf_pick_best(std::span<const std::int64_t> values, std::int64_t limit) {
  int best = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With a limit of 800, {300, 700, 900, 700} gives 1: the strict comparison keeps the first
    // 700.
    if (values[i] <= limit && (best < 0 || values[i] > values[best])) best = static_cast<int>(i);
  }
  return best;
}

std::int64_t asf_parse_file_properties(std::span<const std::byte> bytes, asf_file_properties* out) {
  const std::int64_t data = asf_find_object(0, bytes, kAsfFilePropertiesObject);
  if (data < 0 || static_cast<std::uint64_t>(data) + kAsfFilePropertiesSize > bytes.size())
    return -1;
  // The reads below follow the stored order and use up these 80 bytes: 16 for the GUID, six times
  // 8 and four times 4.
  ByteReader in(bytes.subspan(static_cast<std::size_t>(data), kAsfFilePropertiesSize));
  asf_file_properties properties;
  properties.file_id = in.Struct<asf_guid>();
  properties.file_size = in.U64LE();
  properties.creation_date = in.U64LE();
  properties.data_packets = in.U64LE();
  properties.play_duration = in.U64LE();
  properties.send_duration = in.U64LE();
  properties.preroll = in.U64LE();
  properties.flags = in.U32LE();
  properties.min_packet_size = in.U32LE();
  properties.max_packet_size = in.U32LE();
  properties.max_bit_rate = in.U32LE();
  if (out) *out = properties;
  // Widened to 64 bits, so even the largest 32-bit size stays apart from -1.
  return properties.max_packet_size;
}

int asf_parse_header(asf_header& header, std::uint32_t bandwidth,
                     std::span<const std::byte> bytes) {
  // These are stored even when a later step fails; the stream lists and choices are set only on
  // success.
  if (asf_parse_file_properties(bytes, &header.file_properties) < 0) return -1;

  StreamList audio, video;
  for (std::int64_t data = asf_find_object(kAsfHeaderObjectHead, bytes, kAsfStreamPropertiesObject);
       data >= 0;) {
    const auto offset = static_cast<std::size_t>(data);
    if (offset + kStreamPropertiesMinimum > bytes.size()) return -1;
    ByteReader in(bytes.subspan(offset));
    const std::uint32_t type = in.U32LE();
    in.Seek(kStreamFlagsOffset);
    const int number = in.U16LE();
    if (type == kAsfAudioMedia) audio.numbers.push_back(number);
    if (type == kAsfVideoMedia) video.numbers.push_back(number);
    // Resuming behind the fixed fields moves each search forward, which ends the loop.
    data = asf_find_object(offset + kStreamPropertiesMinimum, bytes, kAsfStreamPropertiesObject);
  }
  // A stream that the bit rate list leaves out keeps rate 0, so it loses to one with a higher rate
  // that fits.
  audio.rates.assign(audio.numbers.size(), 0);
  video.rates.assign(video.numbers.size(), 0);

  const std::int64_t rates =
      asf_find_object(kAsfHeaderObjectHead, bytes, kAsfStreamBitratePropertiesObject);
  if (rates >= 0) {
    if (static_cast<std::size_t>(rates) > bytes.size()) return -1;
    ByteReader in(bytes.subspan(static_cast<std::size_t>(rates)));
    const int count = in.U16LE();
    for (int i = 0; i < count; ++i) {
      const int number = in.U16LE();
      const std::uint32_t rate = in.U32LE();
      if (!in.ok()) return -1;
      for (StreamList* list : {&audio, &video}) {
        for (std::size_t j = 0; j < list->numbers.size(); ++j)
          if (list->numbers[j] == number) list->rates[j] = rate;
      }
    }
    // The check in the loop comes after a record; this one also covers a count that could not be
    // read.
    if (!in.ok()) return -1;
  }

  const std::int64_t limit = bandwidth == 0 ? kNoLimit : static_cast<std::int64_t>(bandwidth);
  // Video is picked first, with room kept for the cheapest audio. Under 300000, with audio at
  // 32000 and 64000 and video at 100000, 250000 and 290000, video may use 268000 and takes 250000;
  // audio then has 50000 left and takes 32000.
  std::int64_t smallest_audio = 0;
  if (!audio.rates.empty()) {
    smallest_audio = *std::min_element(audio.rates.begin(), audio.rates.end());
    // If no video fits beside that audio, the reserve is dropped and video may use the whole
    // limit, perhaps leaving no audio.
    if (asf_pick_best(video.rates, limit - smallest_audio) < 0) smallest_audio = 0;
  }
  const int video_index = asf_pick_best(video.rates, limit - smallest_audio);
  const std::int64_t video_rate = video_index >= 0 ? video.rates[video_index] : 0;
  const int audio_index = asf_pick_best(audio.rates, limit - video_rate);
  if (audio_index < 0 && video_index < 0) return -1;
  if (audio_index >= 0) header.chosen_audio = audio.numbers[audio_index];
  if (video_index >= 0) header.chosen_video = video.numbers[video_index];
  // Moved only after the choices, which index these lists.
  header.audio_streams = std::move(audio.numbers);
  header.video_streams = std::move(video.numbers);
  return 1;
}

std::optional<std::size_t> asf_parse_packet_header(std::span<const std::byte> packet,
                                                   asf_packet_fields* out) {
  ByteReader in(packet);
  asf_packet_fields fields;
  std::uint8_t first = in.U8();
  // With the top bit set this byte describes error correction data, and the length type flags
  // follow that data. Otherwise it is itself the flags byte.
  if (first & 0x80) {
    fields.error_correction_length = first & 0x0F;
    fields.opaque_data = (first & 0x10) != 0;
    fields.error_correction_length_type = (first >> 5) & 3;
    fields.error_correction_present = true;
    in.Skip(static_cast<std::size_t>(fields.error_correction_length));
    first = in.U8();
  }
  fields.length_type_flags = first;
  fields.property_flags = in.U8();
  // The fields lie in this order, though their type bits do not. Flags of 0x10 mean a two-byte
  // padding length and no other two; after 0x82 and its two bytes, the header then ends at offset
  // 13.
  fields.packet_length = ReadByType(in, first >> 5);
  fields.sequence = ReadByType(in, first >> 1);
  fields.padding_length = ReadByType(in, first >> 3);
  fields.send_time = in.U32LE();
  fields.duration = in.U16LE();
  // One test answers for all the reads above, and out stays untouched if it fails.
  if (!in.ok()) return std::nullopt;
  if (out) *out = fields;
  return in.position();
}

std::optional<std::uint32_t> asf_packet_send_time(std::span<const std::byte> packet) {
  asf_packet_fields fields;
  if (!asf_parse_packet_header(packet, &fields)) return std::nullopt;
  return fields.send_time;
}

std::optional<asf_resume_point> asf_scan_local_file(const std::filesystem::path& file) {
  constexpr std::size_t kFirstRead = 10000;
  constexpr std::size_t kDataObjectHead = 50;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::byte> bytes(kFirstRead);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(in.gcount()) < kFirstRead) return std::nullopt;
  if (!std::equal(kAsfHeaderObject.begin(), kAsfHeaderObject.end(), bytes.begin()))
    return std::nullopt;
  const std::uint64_t header_length = ByteReader(std::span(bytes).subspan(16, 8)).U64LE();
  if (header_length > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  // Header and Data Object head together, so this is also the offset of the first data packet.
  const std::size_t needed = static_cast<std::size_t>(header_length) + kDataObjectHead;
  if (needed > bytes.size()) {
    const std::size_t have = bytes.size();
    bytes.resize(needed);
    in.read(reinterpret_cast<char*>(bytes.data() + have),
            static_cast<std::streamsize>(needed - have));
    if (static_cast<std::size_t>(in.gcount()) < needed - have) return std::nullopt;
  }
  const std::int64_t packet_size = asf_parse_file_properties(bytes, nullptr);
  // The size is a divisor below, so zero must stop here.
  if (packet_size <= 0) return std::nullopt;
  if (!std::equal(kAsfDataObject.begin(), kAsfDataObject.end(), bytes.begin() + header_length))
    return std::nullopt;

  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  const auto packet = static_cast<std::uint64_t>(packet_size);
  // At least one whole packet must follow the heads, which also keeps the subtractions below from
  // wrapping.
  if (error || size < 2 * packet || size < needed + packet) return std::nullopt;
  // Cuts off an incomplete packet at the end. With needed 5050, packets of 1000 and a size of
  // 12300, 250 bytes are left over and the last whole packet starts at 11050.
  const std::uint64_t last = size - (size - needed) % packet - packet;
  std::vector<std::byte> bytes_of_last(static_cast<std::size_t>(packet));
  in.clear();
  in.seekg(static_cast<std::streamoff>(last));
  in.read(reinterpret_cast<char*>(bytes_of_last.data()), static_cast<std::streamsize>(packet));
  if (static_cast<std::uint64_t>(in.gcount()) < packet) return std::nullopt;
  const std::optional<std::uint32_t> send_time = asf_packet_send_time(bytes_of_last);
  if (!send_time) return std::nullopt;
  return asf_resume_point{.send_time = *send_time, .offset = last};
}

}  // namespace tarvo::net
