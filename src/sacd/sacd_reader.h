// A reader of DSD tracks over a medium: lists the tracks, selects one, delivers its audio one frame
// of 1/75 second at a time and seeks by time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sacd/sacd_media.h"

namespace tarvo {

inline constexpr int kTwoChannelArea = 1;
inline constexpr int kMultichannelArea = 2;
inline constexpr int kSacdFramesPerSecond = 75;

enum class SacdFrameType : int { kUnusable = -1, kDsd = 0, kDst = 1 };

struct SacdTrackDetails {
  double duration = 0;  // Seconds.
  std::string title;    // UTF-8, as the album texts.
  std::string album_title;
  std::string album_artist;
};

class sacd_reader_t {
 public:
  virtual ~sacd_reader_t() = default;

  // The medium stays the caller's. `mode` is for DSDIFF files only: bit 0 skips markers, bit 1
  // ignores track-stop markers.
  virtual bool open(sacd_media_t* media, int mode) = 0;
  virtual bool close() = 0;
  virtual int get_track_count(int area) = 0;
  virtual int get_channels() = 0;
  virtual int get_loudspeaker_config() = 0;
  virtual int get_samplerate() = 0;
  // Of the selected track's data.
  virtual int64_t get_size() = 0;
  virtual int64_t get_offset() = 0;
  virtual double get_track_duration(int index) = 0;
  virtual double get_duration() = 0;
  virtual bool update_tags() { return true; }
  virtual bool is_dst() { return false; }
  virtual void set_area(int) {}
  virtual void set_gapless(bool) {}
  virtual bool select_track(int index, int area, int sector_offset) = 0;
  // `size` is the buffer's capacity in, the frame's size out. False at the end of the track.
  virtual bool read_frame(uint8_t* buffer, size_t& size, SacdFrameType& type) = 0;
  virtual bool seek(double seconds) = 0;
  // `index` counts over both areas, the two-channel one first. Leaves `details` alone when there
  // is no such track.
  virtual void get_track_info(int, SacdTrackDetails&) {}
};

}  // namespace tarvo
