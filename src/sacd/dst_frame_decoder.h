// Decodes one DST frame (the lossless coding of DSD in MPEG-4 Audio) back to plain DSD.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr size_t kDstMaxFrameBytes = 112'896;
inline constexpr int kDstMaxChannels = 6;
inline constexpr int kDstMaxOrder = 128;
inline constexpr int kDstMaxFilterSegments = 4;
inline constexpr int kDstMaxTableSegments = 8;
inline constexpr int kDstMaxTableLength = 64;

// Everything of one frame that the header tells, and the state of decoding it. One per pipeline
// slot, used by one thread at a time.
class DstFrameDecoder {
 public:
  // `rate_multiple` is the DSD rate / 44,100 (64 for 2,822,400 Hz). False for values out of range.
  bool Init(int rate_multiple, int channels);
  // Decodes `coded` into `out`, which holds channels x bytes_per_channel() bytes, channel-
  // interleaved. False, with a message in error(), for a frame that breaks the rules.
  bool Decode(std::span<const uint8_t> coded, uint8_t* out, int frame_number);

  size_t bytes_per_channel() const { return bytes_per_channel_; }
  const std::string& error() const { return error_; }

 private:
  struct Segmentation {
    int resolution = 0;
    std::array<int, kDstMaxChannels> count{};  // Segments per channel.
    std::array<std::array<int, kDstMaxTableSegments + 1>, kDstMaxChannels> length{};  // Bits.
    std::array<std::array<int, kDstMaxTableSegments + 1>, kDstMaxChannels> table{};
  };
  class BitReader;

  bool Unpack(BitReader& in, uint8_t* out, int frame_number);
  bool ReadSegmentation(BitReader& in, int max_segments, int min_length, Segmentation& s);
  bool ReadMapping(BitReader& in, int max_tables, Segmentation& s, int& tables);
  bool ReadFilters(BitReader& in);
  bool ReadTables(BitReader& in);
  bool Fail(std::string message);
  // Fills `map` with the table of each bit position of each channel.
  void MapSegments(const Segmentation& s, std::vector<uint8_t>& map) const;

  int channels_ = 0;
  size_t bytes_per_channel_ = 0;
  int bits_per_channel_ = 0;
  std::string error_;

  Segmentation filter_segments_;
  Segmentation table_segments_;
  int filter_count_ = 0;
  int table_count_ = 0;
  std::array<bool, kDstMaxChannels> half_probability_{};
  std::array<int, 2 * kDstMaxChannels> order_{};
  std::array<std::array<int16_t, kDstMaxOrder>, 2 * kDstMaxChannels> coefficients_{};
  std::array<int, 2 * kDstMaxChannels> table_length_{};
  std::array<std::array<int, kDstMaxTableLength>, 2 * kDstMaxChannels> tables_{};

  // Per filter, 16 tables of 256 partial sums, one per group of 8 coefficients.
  std::vector<std::array<std::array<int16_t, 256>, 16>> lookups_;
  std::vector<uint8_t> filter_map_;  // By channel x bits per channel + bit.
  std::vector<uint8_t> table_map_;
  std::vector<uint8_t> arithmetic_bits_;
};

}  // namespace tarvo
