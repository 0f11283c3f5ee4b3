/*
 * Rebuilds a DSD frame by predicting each bit from the channel's last 128 bits and correcting it
 * with an arithmetic-coded residual. Decode has Unpack read the header, whose parts must be taken
 * in coded order: segments, their mapping to filters and tables, flags, filters, tables. It then
 * expands these into per-bit maps and lookup sums and runs the bit loop. A plain frame is written
 * by Unpack itself and leaves arithmetic_bits_ empty, which tells Decode to stop there. Init must
 * succeed first; the header members hold one frame's values and are overwritten by the next.
 */
#include "sacd/dst_frame_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarvo {
namespace {

constexpr int kFilterMinSegmentBits = 1024;
constexpr int kTableMinSegmentBits = 32;
constexpr int kCoefficientBits = 9;
constexpr int kOrderBits = 7;
constexpr int kTableLengthBits = 6;
constexpr int kTableEntryBits = 7;
constexpr int kMethodBits = 2;
constexpr int kRiceParameterBits = 3;
constexpr int kProbabilityShift = 3;
constexpr int kHalfProbability = 128;
// An encoder may end its code early and leave the rest to the zeros that follow it.
constexpr size_t kMaxReadPastCode = 16;

// Predictors of the coded coefficients and table entries, by order (1 to 3).
constexpr int kCoefficientPredictors[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-9, -5, 6}};
// Weights are in eighths with the sign turned. {-8} repeats the last value and {-16, 8} carries on
// in a straight line, so 7 followed by 10 predicts 13.
constexpr int kTablePredictors[3][3] = {{-8, 0, 0}, {-16, 8, 0}, {-24, 24, -8}};

// The bits needed to write every number up to `x`.
int BitsFor(int x) {
  // 0 takes no bits, so a field with one possible value is not read at all; 286 takes 9.
  int bits = 0;
  while (x >= (1 << bits)) ++bits;
  return bits;
}

int Reverse7LowBits(int value) {
  int reversed = 0;
  for (int bit = 0; bit < 7; ++bit) reversed |= ((value >> bit) & 1) << (6 - bit);
  return reversed;
}

// The prediction of the next value from the ones before, rounded as the coder does.
int Predicted(const int (&predictor)[3], int order, const auto& values, int n) {
  int x = 0;
  for (int tap = 0; tap < order; ++tap) x += predictor[tap] * values[n - tap - 1];
  // Halves go down on both sides: x = -4 gives 0 and x = 4 gives -1. Any other rounding would
  // drift from the encoder's values.
  return x >= 0 ? -((x + 4) / 8) : (-x + 3) / 8;
}

}  // namespace

// Most significant bit first. A read past the end yields zeros and fails the reader.
class DstFrameDecoder::BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  int Bit() {
    // Since this yields zeros and is remembered, callers can read several fields and ask ok()
    // once.
    if (position_ >= bytes_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const int bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1;
    ++position_;
    return bit;
  }
  int Unsigned(int bits) {
    int value = 0;
    for (int i = 0; i < bits; ++i) value = value << 1 | Bit();
    return value;
  }
  int Signed(int bits) {
    const int value = Unsigned(bits);
    // Two's complement: in 9 bits, 255 stays 255, 256 becomes -256 and 511 becomes -1.
    return value >= (1 << (bits - 1)) ? value - (1 << bits) : value;
  }
  // Zeros up to the first 1 count the high part, m bits give the low part, and a sign follows
  // unless the value is 0. With m = 2, the bits 0 0 1 0 1 1 give (2 << 2) + 1 = 9, negated to -9.
  // Testing ok_ ends the run when the data does, as Bit() would go on giving zeros.
  int Rice(int m) {
    int run = 0;
    while (ok_ && Bit() == 0) ++run;
    int value = (run << m) + Unsigned(m);
    if (value != 0 && Bit()) value = -value;
    return value;
  }
  bool ok() const { return ok_; }
  size_t position() const { return position_; }
  size_t size() const { return bytes_.size() * 8; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool ok_ = true;
};

bool DstFrameDecoder::Init(int rate_multiple, int channels) {
  if (rate_multiple <= 0 || rate_multiple > 8 * 64 || channels <= 0 || channels > kDstMaxChannels)
    return false;
  channels_ = channels;
  // 588 samples at 44,100 Hz are 1/75 second. A multiple of 64 gives 4704 bytes, or 37,632 bits,
  // per channel.
  bytes_per_channel_ = static_cast<size_t>(rate_multiple) * 588 / 8;
  bits_per_channel_ = static_cast<int>(bytes_per_channel_ * 8);
  // Two filters per channel is the limit that Unpack passes to ReadMapping.
  lookups_.resize(2 * static_cast<size_t>(channels));
  filter_map_.assign(static_cast<size_t>(channels) * bits_per_channel_, 0);
  table_map_.assign(filter_map_.size(), 0);
  arithmetic_bits_.clear();
  error_.clear();
  return true;
}

bool DstFrameDecoder::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

// Each channel lists its segments as a 0 bit and a length, then a 1 bit for the last segment,
// which has no length and takes what remains. The resolution, in bytes, is read just once, before
// the first length, and serves all channels.
bool DstFrameDecoder::ReadSegmentation(BitReader& in, int max_segments, int min_length,
                                       Segmentation& s) {
  const int bytes = static_cast<int>(bytes_per_channel_);
  const int min_bytes = min_length / 8;
  bool resolution_read = false;
  const auto read_length = [&](int channel, int segment, int& defined, int& left) {
    if (!resolution_read) {
      s.resolution = in.Unsigned(BitsFor(bytes - min_bytes));
      if (s.resolution == 0 || s.resolution > bytes - min_bytes)
        return Fail("ERROR: Invalid segment resolution!\n");
      resolution_read = true;
    }
    // The field narrows as the frame fills. With 4704 bytes, a minimum of 128 and a resolution of
    // 16, left is 4576 and the field has 9 bits; a coded 100 means 12,800 bits and brings left to
    // 2976, so the next field has 8.
    const int length = in.Unsigned(BitsFor(left / s.resolution)) * s.resolution * 8;
    // Leaves room for a last segment of the minimum length. It also refuses 0, which MapSegments
    // takes as the rest of the frame.
    if (length < min_length || length > bits_per_channel_ - defined - min_length)
      return Fail("ERROR: Invalid segment length!\n");
    s.length[channel][segment] = length;
    defined += length;
    left -= length / 8;
    return true;
  };

  const bool same_for_all = in.Bit();
  for (int channel = 0; channel < (same_for_all ? 1 : channels_); ++channel) {
    int segment = 0, defined = 0, left = bytes - min_bytes;
    while (!in.Bit()) {
      // Past the end Bit() gives 0, which would look like one more segment.
      if (!in.ok()) return Fail("ERROR: Invalid segment length!\n");
      // One place is kept for the last segment, so four filter segments allow three coded lengths.
      if (segment + 1 >= max_segments) return Fail("ERROR: Too many segments for this channel!\n");
      if (!read_length(channel, segment, defined, left)) return false;
      ++segment;
    }
    s.count[channel] = segment + 1;
    s.length[channel][segment] = 0;  // The rest of the frame.
  }
  if (same_for_all) {
    for (int channel = 1; channel < channels_; ++channel) {
      s.count[channel] = s.count[0];
      s.length[channel] = s.length[0];
    }
  }
  return in.ok();
}

bool DstFrameDecoder::ReadMapping(BitReader& in, int max_tables, Segmentation& s, int& tables) {
  int count = 1;
  const auto read_table = [&](int channel, int segment) {
    // Tables are numbered in order of first use, and a number equal to count opens a new one. With
    // count 1 the field has one bit: 0 reuses table 0 and 1 opens table 1. With count 2 it has two
    // bits, and 3 is refused.
    const int table = in.Unsigned(BitsFor(count));
    if (table == count) {
      ++count;
    } else if (table > count) {
      return Fail("ERROR: Invalid table number for segment!\n");
    }
    s.table[channel][segment] = table;
    return true;
  };
  // The very first segment has table 0 without any code for it.
  s.table[0][0] = 0;
  if (in.Bit()) {  // The same for all channels.
    for (int segment = 1; segment < s.count[0]; ++segment) {
      if (!read_table(0, segment)) return false;
    }
    for (int channel = 1; channel < channels_; ++channel) {
      if (s.count[channel] != s.count[0])
        return Fail("ERROR: Mapping can't be the same for all channels!\n");
      s.table[channel] = s.table[0];
    }
  } else {
    for (int channel = 0; channel < channels_; ++channel) {
      for (int segment = 0; segment < s.count[channel]; ++segment) {
        if ((channel != 0 || segment != 0) && !read_table(channel, segment)) return false;
      }
    }
  }
  // Must come before the count is handed on, because the filter and table arrays are indexed up to
  // it.
  if (count > max_tables) return Fail("ERROR: Too many tables for this frame!\n");
  tables = count;
  return in.ok();
}

bool DstFrameDecoder::ReadFilters(BitReader& in) {
  for (int f = 0; f < filter_count_; ++f) {
    const int order = in.Unsigned(kOrderBits) + 1;
    auto& c = coefficients_[f];
    // Decode sums coefficients in groups of eight, so those past the order must be 0 and not left
    // from the frame before.
    c.fill(0);
    order_[f] = order;
    std::array<int, kDstMaxOrder> values{};
    if (!in.Bit()) {
      for (int n = 0; n < order; ++n) values[n] = in.Signed(kCoefficientBits);
    } else {
      const int method = in.Unsigned(kMethodBits);
      if (method == 3) return Fail("ERROR: Invalid coefficient coding method!\n");
      const int predictor_order = method + 1;
      // The order may be smaller than the predictor's, in which case these are all the
      // coefficients.
      for (int n = 0; n < std::min(predictor_order, order); ++n)
        values[n] = in.Signed(kCoefficientBits);
      const int m = in.Unsigned(kRiceParameterBits);
      for (int n = predictor_order; n < order; ++n) {
        const int value =
            in.Rice(m) + Predicted(kCoefficientPredictors[method], predictor_order, values, n);
        // The same range that the 9-bit form can hold. It keeps eight coefficients within 2048,
        // well inside the int16_t lookup sums.
        if (value < -256 || value > 255) return Fail("ERROR: filter coefficient out of range!\n");
        values[n] = value;
      }
    }
    for (int n = 0; n < order; ++n) c[n] = static_cast<int16_t>(values[n]);
    if (!in.ok()) return false;
  }
  return true;
}

bool DstFrameDecoder::ReadTables(BitReader& in) {
  for (int t = 0; t < table_count_; ++t) {
    const int length = in.Unsigned(kTableLengthBits) + 1;
    table_length_[t] = length;
    auto& p = tables_[t];
    // A table with one entry has no more code: its probability is fixed at one half, 128 of 256.
    if (length == 1) {
      p[0] = kHalfProbability;
      continue;
    }
    if (!in.Bit()) {
      for (int n = 0; n < length; ++n) p[n] = in.Unsigned(kTableEntryBits) + 1;
    } else {
      const int method = in.Unsigned(kMethodBits);
      if (method == 3) return Fail("ERROR: Invalid Ptable coding method!\n");
      const int predictor_order = method + 1;
      for (int n = 0; n < std::min(predictor_order, length); ++n)
        p[n] = in.Unsigned(kTableEntryBits) + 1;
      const int m = in.Unsigned(kRiceParameterBits);
      for (int n = predictor_order; n < length; ++n) {
        const int value = in.Rice(m) + Predicted(kTablePredictors[method], predictor_order, p, n);
        // The arithmetic decoder relies on 1 to 128: a 0 would leave it an empty range that no
        // doubling can widen.
        if (value < 1 || value > 128) return Fail("ERROR: Ptable entry out of range!\n");
        p[n] = value;
      }
    }
    if (!in.ok()) return false;
  }
  return true;
}

void DstFrameDecoder::MapSegments(const Segmentation& s, std::vector<uint8_t>& map) const {
  for (int channel = 0; channel < channels_; ++channel) {
    uint8_t* row = map.data() + static_cast<size_t>(channel) * bits_per_channel_;
    int start = 0;
    for (int segment = 0; segment < s.count[channel]; ++segment) {
      const int length = s.length[channel][segment];
      // The last segment runs to the end of the frame. Lengths of 12,800 and 0 in 37,632 bits fill
      // entries 0 to 12,799 and 12,800 to 37,631.
      const int end = length == 0 || segment == s.count[channel] - 1
                          ? bits_per_channel_
                          : std::min(start + length, bits_per_channel_);
      std::fill(row + start, row + end, static_cast<uint8_t>(s.table[channel][segment]));
      start = end;
    }
  }
}

bool DstFrameDecoder::Unpack(BitReader& in, uint8_t* out, int frame_number) {
  char text[80];
  if (!in.Bit()) {  // Plain DSD.
    in.Bit();
    // The flag, the bit passed over and these six zeros make up one byte, so the sound starts at
    // the second.
    if (in.Unsigned(6) != 0) {
      std::snprintf(text, sizeof(text), "ERROR: Illegal stuffing pattern in frame %d!\n",
                    frame_number);
      return Fail(text);
    }
    const size_t size = bytes_per_channel_ * channels_;
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(in.Unsigned(8));
    return in.ok() || Fail("ERROR: Arithmetic decoding error!\n");
  }

  const bool tables_as_filters = in.Bit();
  if (!ReadSegmentation(in, kDstMaxFilterSegments, kFilterMinSegmentBits, filter_segments_))
    return false;
  if (tables_as_filters) {
    // Only the lengths and counts are shared by this copy. The mapping is not read yet and is
    // settled separately below.
    table_segments_ = filter_segments_;
  } else if (!ReadSegmentation(in, kDstMaxTableSegments, kTableMinSegmentBits, table_segments_)) {
    return false;
  }
  const bool same_mapping = in.Bit();
  if (!ReadMapping(in, 2 * channels_, filter_segments_, filter_count_)) return false;
  if (same_mapping) {
    // A mapping goes segment by segment, so the counts must agree, though the lengths may differ.
    if (filter_segments_.count != table_segments_.count)
      return Fail("ERROR: Not same number of segments for filters and Ptables!\n");
    for (int channel = 0; channel < channels_; ++channel)
      table_segments_.table[channel] = filter_segments_.table[channel];
    table_count_ = filter_count_;
  } else if (!ReadMapping(in, 2 * channels_, table_segments_, table_count_)) {
    return false;
  }
  for (int channel = 0; channel < channels_; ++channel) half_probability_[channel] = in.Bit();
  if (!ReadFilters(in) || !ReadTables(in)) return false;
  // ReadTables does not ask the reader after a table of length 1, so it is asked here.
  if (!in.ok()) return Fail("ERROR: Arithmetic decoding error!\n");

  arithmetic_bits_.clear();
  while (in.position() < in.size()) arithmetic_bits_.push_back(static_cast<uint8_t>(in.Bit()));
  // The code starts with a 0 bit, which Decode then skips. A coded frame thus has at least one
  // entry here, unlike a plain one.
  if (arithmetic_bits_.empty() || arithmetic_bits_[0] != 0) {
    std::snprintf(text, sizeof(text), "ERROR: Illegal arithmetic code in frame %d!\n",
                  frame_number);
    return Fail(text);
  }
  return true;
}

bool DstFrameDecoder::Decode(std::span<const uint8_t> coded, uint8_t* out, int frame_number) {
  error_.clear();
  arithmetic_bits_.clear();
  // channels_ stays 0 until an Init succeeds.
  if (channels_ == 0) return Fail("ERROR: not enough memory available!\n\n");
  BitReader in(coded.first(std::min(coded.size(), kDstMaxFrameBytes)));
  if (!Unpack(in, out, frame_number)) {
    // A header cut short.
    if (error_.empty()) Fail("ERROR: Arithmetic decoding error!\n");
    return false;
  }
  if (!in.ok()) return Fail("ERROR: Arithmetic decoding error!\n");
  if (arithmetic_bits_.empty()) return true;  // A plain frame.

  MapSegments(filter_segments_, filter_map_);
  MapSegments(table_segments_, table_map_);
  // Each entry is the sum of eight coefficients, added where the history bit is 1 and subtracted
  // where it is 0. With coefficients 3 and -2 and the rest 0, index 1 gives 3 + 2 = 5. The bit
  // loop then needs at most 16 lookups in place of 128 products.
  for (int f = 0; f < filter_count_; ++f) {
    for (int t = 0; t < 16; ++t) {
      for (int j = 0; j < 256; ++j) {
        int sum = 0;
        for (int k = 0; k < 8; ++k) {
          const int c = coefficients_[f][8 * t + k];
          sum += (j >> k & 1) ? c : -c;
        }
        lookups_[f][t][j] = static_cast<int16_t>(sum);
      }
    }
  }

  // The arithmetic decoder: a 12-bit range and value, fed one coded bit at a time.
  const std::vector<uint8_t>& code = arithmetic_bits_;
  size_t consumed = 1;
  const auto next = [&]() -> uint32_t {
    // consumed counts on past the end, so the final test can tell how many zeros were made up.
    // That test allows up to 7 bits left over and up to 16 read too many.
    return consumed < code.size() ? code[consumed++] : (++consumed, 0);
  };
  uint32_t range = 4095;
  uint32_t value = 0;
  for (int i = 0; i < 12; ++i) value = value << 1 | next();
  const auto decode_bit = [&](int probability) {
    // q is the share of a 0 bit, about probability / 256 of the range. At range 4095 and
    // probability 128 it is 128 * 15 = 1920, and rest is 2175. A value of 1000 gives 1 and range
    // 2175; a value of 3000 gives 0, value 825 and range 1920, which is then doubled to 3840.
    const uint32_t q = static_cast<uint32_t>(probability) * ((range >> 8) | ((range >> 7) & 1));
    const uint32_t rest = range - q;
    int bit;
    if (value < rest) {
      bit = 1;
      range = rest;
    } else {
      bit = 0;
      value -= rest;
      range = q;
    }
    // Keeps the range from 2048 to 4095 between bits, so q is at least 8 and stays below the
    // range.
    while (range < 2048) {
      range <<= 1;
      value = value << 1 | next();
    }
    return bit;
  };
  // The bit itself is dropped, but decoding it moves range and value, and every later bit depends
  // on that.
  decode_bit(1 + Reverse7LowBits(coefficients_[0][0]));

  // Each channel's last 128 bits as one number, the newest lowest; it starts as 0xAA bytes.
  struct History {
    uint64_t low = 0xAAAAAAAAAAAAAAAAull;
    uint64_t high = 0xAAAAAAAAAAAAAAAAull;
  };
  std::array<History, kDstMaxChannels> history;
  std::array<int, 2 * kDstMaxChannels> groups{};  // Of 8 coefficients, past which all are 0.
  // An order of 20 gives 3 groups; ReadFilters has zeroed the four coefficients that fill up the
  // third.
  for (int f = 0; f < filter_count_; ++f) groups[f] = (order_[f] + 7) / 8;
  const size_t channels = channels_;
  // The bits are ORed in below, so the buffer must start at 0.
  std::fill(out, out + bytes_per_channel_ * channels, 0);
  // One arithmetic code carries all channels in turn, bit by bit, so the two loops cannot be
  // swapped.
  for (int j = 0; j < bits_per_channel_; ++j) {
    for (size_t c = 0; c < channels; ++c) {
      const size_t at = c * bits_per_channel_ + j;
      const int filter = filter_map_[at];
      const auto& lookup = lookups_[filter];
      History& h = history[c];
      int sum = 0;
      const int used = groups[filter];
      // The lowest byte holds the newest eight bits, so coefficient 0 goes with the newest bit.
      for (int t = 0; t < std::min(used, 8); ++t) sum += lookup[t][(h.low >> (8 * t)) & 0xFF];
      for (int t = 8; t < used; ++t) sum += lookup[t][(h.high >> (8 * (t - 8))) & 0xFF];
      const auto prediction = static_cast<int16_t>(sum);
      int probability;
      // For as many bits as its first filter is long, a channel's history still contains part of
      // the starting pattern. Its flag selects one half for these bits in place of a table entry.
      if (half_probability_[c] && j < order_[filter_segments_.table[c][0]]) {
        probability = kHalfProbability;
      } else {
        const int table = table_map_[at];
        // The size of the prediction picks the entry: -100 gives 12, or the last entry if the
        // table is shorter than that.
        probability = tables_[table][std::min(std::abs(int{prediction}) >> kProbabilityShift,
                                              table_length_[table] - 1)];
      }
      const int residual = decode_bit(probability);
      // A residual of 1 confirms the prediction: a negative one then gives 0 and any other gives
      // 1. A residual of 0 turns it round.
      const int bit = ((prediction < 0) ? 1 : 0) ^ residual;
      // With two channels, bit 10 of channel 1 goes to byte 3, at bit 5 counted from the lowest.
      out[(j / 8) * channels + c] |= static_cast<uint8_t>(bit << (7 - j % 8));
      // high goes first, as it takes the top bit of low before low is shifted.
      h.high = h.high << 1 | h.low >> 63;
      h.low = h.low << 1 | static_cast<uint64_t>(bit);
    }
  }
  // Too few bits taken is the standard's test. Far more than the frame has marks a frame cut short,
  // whose end would otherwise be decoded from zeros.
  if (consumed + 7 < code.size() || consumed > code.size() + kMaxReadPastCode)
    return Fail("ERROR: Arithmetic decoding error!\n");
  return true;
}

}  // namespace tarvo
