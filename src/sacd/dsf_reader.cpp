/*
 * Reads DSF sound a group at a time and hands it out as byte-interleaved DSD, most significant bit
 * first. open checks the header chunks and works out where the sound starts and ends; read_frame
 * copies from group_ and calls RefillGroup when that runs dry. RefillGroup reads wherever the
 * media stands, so open, select_track and seek leave it at the start of a group and reset the
 * group's counters along with it. Nothing else may move the media between reads.
 */
#include "sacd/dsf_reader.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/byte_reader.h"
#include "sacd/dsd_silence.h"

namespace tarvo {
namespace {

constexpr size_t kDsdChunkSize = 28;
constexpr size_t kFmtChunkSize = 52;
constexpr size_t kDataHeaderSize = 12;
// Bounds the buffer a header can ask for: six channels of 1 MiB make 6 MiB.
constexpr uint32_t kMaxBlockSize = 1 << 20;  // Writers use 4096.

constexpr std::array<uint8_t, 256> MakeBitReverse() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed |= ((i >> bit) & 1) << (7 - bit);
    table[i] = static_cast<uint8_t>(reversed);
  }
  return table;
}
constexpr std::array<uint8_t, 256> DsfBitReverse = MakeBitReverse();

// From the channel type.
constexpr int kLoudspeakerConfigs[] = {0, 5, 0, 6, 1, 2, 3, 4};

}  // namespace

bool sacd_dsf_t::open(sacd_media_t* media, int) {
  media_ = media;
  if (!media_) return false;
  std::array<std::byte, kDsdChunkSize + kFmtChunkSize> header;
  if (!media_->seek(0, kSeekFromStart) ||
      media_->read(header.data(), header.size()) != header.size())
    return false;
  base::ByteReader in(header);
  if (in.Text(4) != "DSD " || in.U64LE() != kDsdChunkSize) return false;
  in.U64LE();  // The file size.
  in.U64LE();  // Where the metadata is.
  if (in.Text(4) != "fmt ") return false;
  const uint64_t fmt_size = in.U64LE();
  in.U32LE();  // Version.
  const uint32_t format_id = in.U32LE();
  const uint32_t channel_type = in.U32LE();
  const uint32_t channels = in.U32LE();
  const uint32_t sample_rate = in.U32LE();
  const uint32_t bits = in.U32LE();
  const uint64_t sample_count = in.U64LE();
  const uint32_t block_size = in.U32LE();
  if (!in.ok() || format_id != 0 || channel_type < 1 || channel_type > 7 || channels < 1 ||
      channels > 6 || (bits != 1 && bits != 8) || sample_rate == 0 || sample_count == 0 ||
      block_size == 0 || block_size > kMaxBlockSize || fmt_size < kFmtChunkSize ||
      fmt_size > static_cast<uint64_t>(media_->get_size())) {
    return false;
  }
  channels_ = static_cast<int>(channels);
  sample_rate_ = static_cast<int>(sample_rate);
  // channel_type is 1 to 7 by the check above, so index 0 of the table is a filler.
  loudspeaker_config_ = kLoudspeakerConfigs[channel_type];
  lsb_first_ = bits == 1;
  block_size_ = block_size;
  sample_count_ = sample_count;

  std::array<std::byte, kDataHeaderSize> data_header;
  // The data chunk is found by the fmt chunk's own size, so a longer fmt chunk is stepped over.
  if (!media_->seek(static_cast<int64_t>(kDsdChunkSize + fmt_size), kSeekFromStart) ||
      media_->read(data_header.data(), data_header.size()) != data_header.size()) {
    return false;
  }
  base::ByteReader data(data_header);
  if (data.Text(4) != "data") return false;
  const uint64_t data_size = data.U64LE();  // With the header.
  data_start_ = media_->get_position();

  // Every channel's last block is written whole, padded after the sound.
  bytes_per_channel_ = (sample_count_ + 7) / 8;
  // Rounded up to whole groups: 2,822,400 samples are 352,800 bytes per channel, which in blocks
  // of 4096 take 87 groups, the last with 544 bytes of sound per channel.
  const uint64_t groups = (bytes_per_channel_ + block_size_ - 1) / block_size_;
  const uint64_t group_bytes = uint64_t{block_size_} * channels;
  // Keeps the product within 2^62, so that the signed sum below cannot overflow.
  if (groups > (uint64_t{1} << 62) / group_bytes) return false;
  int64_t end = data_start_ + static_cast<int64_t>(groups * group_bytes);
  // A size too small to cover its own header is ignored, and the sample count alone sets the end.
  if (data_size >= kDataHeaderSize) {
    end = std::min<int64_t>(end, data_start_ + static_cast<int64_t>(std::min<uint64_t>(
                                                   data_size - kDataHeaderSize, INT64_MAX / 2)));
  }
  if (const int64_t size = media_->get_size(); size > 0) end = std::min(end, size);
  // A file that stops early gives an empty range here, not a negative one.
  data_end_ = std::max(end, data_start_);
  group_.assign(group_bytes, kDsdSilence);
  group_valid_ = read_index_ = 0;
  consumed_per_channel_ = 0;
  return true;
}

int sacd_dsf_t::get_track_count(int area) {
  if (area == kTwoChannelArea) return channels_ == 2 ? 1 : 0;
  if (area == kMultichannelArea) return channels_ > 2 ? 1 : 0;
  return 0;
}

// Sound only, without the padding of the last blocks. Samples beyond the last whole byte are not
// counted, though bytes_per_channel_ has a byte for them.
int64_t sacd_dsf_t::get_size() { return static_cast<int64_t>(sample_count_ / 8) * channels_; }

// This is where the media stands, so it runs ahead of what read_frame has delivered by the unread
// part of group_.
int64_t sacd_dsf_t::get_offset() { return media_ ? media_->get_position() - data_start_ : 0; }

double sacd_dsf_t::get_duration() {
  return sample_rate_ ? static_cast<double>(sample_count_) / sample_rate_ : 0;
}

bool sacd_dsf_t::select_track(int index, int, int) {
  if (index != 0 || !media_) return false;
  group_valid_ = read_index_ = 0;
  consumed_per_channel_ = 0;
  return media_->seek(data_start_, kSeekFromStart);
}

bool sacd_dsf_t::RefillGroup() {
  read_index_ = group_valid_ = 0;
  if (consumed_per_channel_ >= bytes_per_channel_) return false;
  const int64_t position = media_->get_position();
  const int64_t left = data_end_ - position;
  if (left <= 0) return false;
  const size_t wanted =
      static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(group_.size())));
  const size_t got = media_->read(group_.data(), wanted);
  // Channel after channel: a group cut short has lost the end of its last channel's block.
  const size_t last_block_start = size_t{block_size_} * (channels_ - 1);
  const size_t whole = got > last_block_start ? got - last_block_start : 0;
  // The last term cuts off the padding in the final group.
  group_valid_ = static_cast<size_t>(
      std::min<uint64_t>({whole, block_size_, bytes_per_channel_ - consumed_per_channel_}));
  consumed_per_channel_ += group_valid_;
  return group_valid_ > 0;
}

bool sacd_dsf_t::read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) {
  if (!media_ || channels_ == 0) {
    size = 0;
    type = SacdFrameType::kUnusable;
    return false;
  }
  const size_t channels = channels_;
  // The rest of a size that is no multiple of the channel count is filled with silence below.
  const size_t per_channel = size / channels;
  size_t filled = 0;
  while (filled < per_channel) {
    if (read_index_ >= group_valid_ && !RefillGroup()) break;
    // As much as this group has, channel by channel.
    const size_t run = std::min(per_channel - filled, group_valid_ - read_index_);
    for (size_t c = 0; c < channels; ++c) {
      const uint8_t* from = group_.data() + c * block_size_ + read_index_;
      // Byte i of channel c lands at (filled + i) * channels + c.
      uint8_t* to = buffer + filled * channels + c;
      for (size_t i = 0; i < run; ++i)
        to[i * channels] = lsb_first_ ? DsfBitReverse[from[i]] : from[i];
    }
    read_index_ += run;
    filled += run;
  }
  std::fill(buffer + filled * channels, buffer + size, kDsdSilence);
  if (filled == per_channel) {
    type = SacdFrameType::kDsd;
    return true;
  }
  // The end: what came of the last frame is delivered, then nothing.
  size = filled * channels;
  type = filled ? SacdFrameType::kDsd : SacdFrameType::kUnusable;
  return filled != 0;
}

bool sacd_dsf_t::seek(double seconds) {
  const double duration = get_duration();
  // Written as negations so that NaN is refused too.
  if (!media_ || !(duration > 0) || !(seconds >= 0)) return false;
  const int64_t size = get_size();
  const int64_t group_bytes = int64_t{block_size_} * channels_;
  int64_t target =
      std::min<int64_t>(static_cast<int64_t>(size * std::min(seconds / duration, 1.0)), size);
  // Rounded down to a group, as RefillGroup needs: with groups of 8192 bytes, 1,000,000 becomes
  // 999,424. Padding occurs only in the last group, so an offset in the sound is also the offset
  // in the file at a group's start.
  target -= target % group_bytes;
  group_valid_ = read_index_ = 0;
  consumed_per_channel_ = static_cast<uint64_t>(target / channels_);
  return media_->seek(data_start_ + target, kSeekFromStart);
}

}  // namespace tarvo
