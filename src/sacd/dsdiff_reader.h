#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sacd/sacd_reader.h"

namespace tarvo {

// A DSDIFF file ("FRM8" of form "DSD "), plain or DST-coded, with an optional DST frame index and
// tracks from its markers.
class sacd_dsdiff_t final : public sacd_reader_t {
 public:
  bool open(sacd_media_t* media, int mode) override;
  bool close() override;
  int get_track_count(int area) override;
  int get_channels() override { return channels_; }
  int get_loudspeaker_config() override { return loudspeaker_config_; }
  int get_samplerate() override { return sample_rate_; }
  int64_t get_size() override { return track_size_; }
  int64_t get_offset() override;
  double get_track_duration(int index) override;
  double get_duration() override { return get_track_duration(selected_); }
  bool is_dst() override { return dst_; }
  bool select_track(int index, int area, int sector_offset) override;
  bool read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) override;
  bool seek(double seconds) override;

 private:
  struct TrackTimes {
    double start = 0;  // Seconds.
    double stop = 0;
  };
  struct ChunkHeader {
    std::string id;
    int64_t start = 0;  // Of the contents.
    uint64_t size = 0;
    int64_t end() const { return start + static_cast<int64_t>(size); }
  };

  std::optional<ChunkHeader> ReadChunkHeader();
  bool ReadProperties(const ChunkHeader& prop);
  bool ReadSoundData(const ChunkHeader& chunk);
  // The "DSTF" chunks from `position` on, up to the first chunk of another kind.
  uint64_t CountDstFrames(int64_t position, int64_t size);
  // The end of the sound, in seconds.
  double SoundSeconds() const;
  bool ReadEditMaster(const ChunkHeader& diin, int mode);
  void AddMarker(std::span<const std::byte> marker, int mode);
  // Skips to the end of a chunk and its pad byte. False when that lies past `limit`.
  bool SkipChunk(const ChunkHeader& chunk, int64_t limit);
  // The position of frame `n`'s "DSTF" header, from the index.
  std::optional<int64_t> IndexedFramePosition(uint64_t n);
  uint64_t IndexEntries() const { return index_size_ / 12; }

  sacd_media_t* media_ = nullptr;
  int64_t media_size_ = 0;
  int sample_rate_ = 0;
  int channels_ = 0;
  int loudspeaker_config_ = 0;
  bool dst_ = false;
  bool sound_found_ = false;
  int64_t sound_position_ = 0;
  int64_t sound_size_ = 0;
  int frame_rate_ = kSacdFramesPerSecond;
  int64_t frame_size_ = 0;
  uint64_t frame_count_ = 0;
  int64_t index_position_ = 0;
  uint64_t index_size_ = 0;
  bool track_start_seen_ = false;
  std::vector<TrackTimes> tracks_;
  int selected_ = 0;
  int64_t track_position_ = 0;
  int64_t track_size_ = 0;
};

}  // namespace tarvo
