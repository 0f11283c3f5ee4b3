// SACD sources: a disc in an optical drive (its root, "MASTER1.TOC" on it, or a path without a dot
// on it) or a disc image whose path ends in "ISO" or "DAT".
#pragma once

#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "sources/super_cd_stream_interface.h"

namespace tarvo {

struct SuperCDTrackInfo {
  int index = 0;        // Over the two-channel area's tracks, then the multichannel area's.
  double duration = 0;  // Seconds.
  std::wstring title;
  std::wstring album_title;
  std::wstring album_artist;
};

// `is_source` tells whether the path names an SACD source; the result whether it is a drive.
bool TestSuperCDSource(const std::wstring& path, int& is_source);
// Whether the drive holds an SACD: its sector 510 begins with "SACDMTOC".
bool ProbeSuperCDDrive(wchar_t letter);

// The stream of the SACD source at `path`, which plays track `track_index`; null when the path is
// no SACD source or its media cannot be opened.
ComPtr<ISuperCDStream> CreateSuperCDStream(const std::wstring& path, int track_index);

// The tracks of the SACD source; empty on any failure.
std::vector<SuperCDTrackInfo> ReadSuperCDTrackList(const std::wstring& path);

std::wstring Utf8ToWide(const std::string& text);

}  // namespace tarvo
