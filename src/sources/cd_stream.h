#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/com_ptr.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// The sectors of one track of an audio CD, as logical block addresses.
struct CdTrackSectors {
  int64_t first = 0;
  int64_t count = 0;
};

inline constexpr size_t kCdSectorBytes = 2352;
inline constexpr size_t kCdWaveHeaderBytes = 44;

// Opens a track that Windows shows as a file such as "X:\Track01.cda" on a CD drive. The stream is
// a RIFF WAVE file of 44.1 kHz 16-bit stereo PCM: a 44-byte header, then the track's raw sectors,
// read from the drive through CurrentDriveAccess(). Null when the path is not such a track, or the
// drive or its table of contents cannot be read.
ComPtr<ISourceStream> OpenCdStream(const std::wstring& path);

// The number in a name such as "Track07.cda", read from its sixth character on; -1 without a dot.
int TrackNumberFromCdaName(const std::wstring& path);

// Finds `track` in a table of contents as IOCTL_CDROM_READ_TOC fills it (`returned` bytes of it).
// Nothing for a track outside the table, and for a table whose addresses do not rise.
std::optional<CdTrackSectors> FindCdTrack(std::span<const std::byte> toc, int track);

}  // namespace tarvo
