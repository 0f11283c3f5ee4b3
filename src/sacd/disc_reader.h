/*
 * Declares the SACD reader with its parsed areas, its place in the selected track and the state of
 * the frame being put together. The areas are filled by open, the track range by select_track, and
 * the packet and frame state by read_frame.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sacd/sacd_reader.h"

namespace tarvo {

inline constexpr int kSacdSectorData = 2048;
inline constexpr int kMasterTocSector = 510;

// Converts a disc text of the given character-set code to UTF-8; text that its code page cannot
// take is kept as it is.
std::string ConvertDiscText(std::string_view bytes, int character_set);
// Stops at the first NUL unit, if there is one.
std::string Utf16ToUtf8(std::u16string_view text);

// An SACD disc or disc image, of 2048-byte sectors or of 2064-byte raw ones.
class sacd_disc_t final : public sacd_reader_t {
 public:
  bool open(sacd_media_t* media, int mode) override;
  bool close() override;
  int get_track_count(int area) override;
  int get_channels() override;
  int get_loudspeaker_config() override;
  int get_samplerate() override { return 2'822'400; }
  // Counts whole sectors as stored, so a raw image's 16 extra bytes per sector are included.
  int64_t get_size() override { return int64_t{sector_size_} * track_length_; }
  int64_t get_offset() override { return int64_t{sector_size_} * current_sector_; }
  double get_track_duration(int index) override;
  double get_duration() override { return get_track_duration(track_index_); }
  bool is_dst() override { return dst_; }
  void set_area(int area) override;
  // Takes effect at the next select_track or seek, which work out the track's range.
  void set_gapless(bool gapless) override { gapless_ = gapless; }
  bool select_track(int index, int area, int sector_offset) override;
  bool read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) override;
  bool seek(double seconds) override;
  void get_track_info(int index, SacdTrackDetails& details) override;

  int sector_size() const { return sector_size_; }

 private:
  // The per-track vectors all have track_count elements, so one checked index serves for each.
  struct Area {
    std::vector<std::byte> toc;  // All its sectors.
    int channels = 0;
    int loudspeaker_config = 0;
    bool dst = false;
    int track_count = 0;
    uint32_t first_sector = 0;
    uint32_t last_sector = 0;
    std::vector<uint32_t> track_start;
    std::vector<uint32_t> track_length;  // Sectors.
    std::vector<double> track_seconds;
    std::vector<std::string> titles;
  };

  bool ReadSectors(uint32_t first, uint32_t count, std::span<std::byte> out);
  bool ParseArea(std::vector<std::byte> toc, int character_set);
  Area* AreaAt(int area);
  bool ReadAudioSector();
  void ClearParse();
  bool DeliverFrame(uint8_t* buffer, size_t& size, SacdFrameType& type);

  // Not owned; it must outlive every read.
  sacd_media_t* media_ = nullptr;
  // 0 until an open recognizes the layout, then 2048 or 2064.
  int sector_size_ = 0;
  std::string album_title_;
  std::string album_artist_;
  std::optional<Area> two_channel_;
  std::optional<Area> multichannel_;
  // 0 while no area is selected.
  int current_area_ = 0;
  bool gapless_ = false;
  bool dst_ = false;
  int track_index_ = 0;
  uint32_t track_first_ = 0;
  uint32_t track_length_ = 0;
  // The next sector to read, already one past the sector being parsed.
  uint32_t current_sector_ = 0;

  // The audio sector being parsed.
  std::vector<std::byte> sector_;
  struct Packet {
    bool frame_start = false;
    int data_type = 0;
    int length = 0;
  };
  // Seven is the most that the header's three-bit count can tell.
  std::array<Packet, 7> packets_{};
  int packet_count_ = 0;
  int packet_index_ = 0;
  // Where the data of packets_[packet_index_] begins in sector_; the two advance together.
  size_t byte_position_ = 0;
  bool sector_dst_ = false;

  // The frame being put together.
  bool in_frame_ = false;
  // Taken from the sector in which the frame starts.
  bool frame_dst_ = false;
  std::vector<uint8_t> frame_;
  // Counted afresh in each read_frame call.
  int errors_ = 0;
};

}  // namespace tarvo
