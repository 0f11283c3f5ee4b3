#pragma once

#include <vector>

#include "sacd/sacd_reader.h"

namespace tarvo {

// A DSF file: one track, stored in groups of one block per channel.
class sacd_dsf_t final : public sacd_reader_t {
 public:
  bool open(sacd_media_t* media, int mode) override;
  bool close() override { return true; }
  int get_track_count(int area) override;
  int get_channels() override { return channels_; }
  int get_loudspeaker_config() override { return loudspeaker_config_; }
  int get_samplerate() override { return sample_rate_; }
  int64_t get_size() override;
  int64_t get_offset() override;
  double get_track_duration(int index) override { return index == 0 ? get_duration() : 0; }
  // Exact, not cut to whole seconds: seeks are placed by it.
  double get_duration() override;
  bool update_tags() override { return true; }
  bool select_track(int index, int area, int sector_offset) override;
  // The last frame of the file may be shorter than asked for.
  bool read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) override;
  bool seek(double seconds) override;

 private:
  bool RefillGroup();

  sacd_media_t* media_ = nullptr;
  int channels_ = 0;
  int sample_rate_ = 0;
  int loudspeaker_config_ = 0;
  bool lsb_first_ = false;
  uint32_t block_size_ = 0;
  uint64_t sample_count_ = 0;
  uint64_t bytes_per_channel_ = 0;  // Of sound: the last block is padded.
  int64_t data_start_ = 0;
  int64_t data_end_ = 0;  // Of whole groups, as far as the file goes.
  uint64_t consumed_per_channel_ = 0;
  std::vector<uint8_t> group_;
  size_t group_valid_ = 0;  // Bytes of sound in each channel's block of the group.
  size_t read_index_ = 0;
};

}  // namespace tarvo
