// SACD disc images for tests: master TOC and texts, area TOCs with track lists and titles, and
// audio sectors of packets, plain or DST-coded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/dsd/dsd_audio.h"

namespace tarvo::test {

struct SacdTrack {
  DsdAudio audio;     // Whole frames.
  std::string title;  // Bytes in the area's character set.
};

struct SacdArea {
  int channels = 2;
  int loudspeaker_config = 0;
  bool dst = false;
  int character_set = 2;  // 2 ISO-8859-1, 3 Shift-JIS, 5 GB2312.
  std::vector<SacdTrack> tracks;
};

struct SacdImageSpec {
  int sector_size = 2048;  // Or 2064: raw sectors with their data 12 bytes in.
  std::string album_title;
  std::string album_artist;
  int character_set = 2;
  std::vector<SacdArea> areas;  // In the order of the master TOC.
};

std::vector<std::byte> MakeSacdImage(const SacdImageSpec& spec);

// Text in a Windows code page's bytes, as iconv makes them ("GB2312", "SHIFT_JIS").
std::string Encoded(const std::string& utf8, const std::string& charset);

}  // namespace tarvo::test
