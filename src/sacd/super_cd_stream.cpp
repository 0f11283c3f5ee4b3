/*
 * Decides whether a path is an SACD source, opens it as a cached stream, and lists its tracks.
 * TestSuperCDSource judges image files by name and drives by probing the disc; OpenSource builds
 * the medium from its answer for both the stream and the track list. The stream carries its track
 * index unread, for the container to fetch along with the media kind. The track list uses the same
 * numbering, so an index from it can be given to CreateSuperCDStream.
 */
#include "sacd/super_cd_stream.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include "core/text.h"
#include "sacd/disc_reader.h"
#include "sacd/sacd_media.h"
#include "sources/drive_access.h"
#include "sources/stream_cache.h"

namespace tarvo {
namespace {

constexpr int64_t kMasterTocOffset = int64_t{kMasterTocSector} * kSacdSectorData;

class SuperCDStream final : public CachedStream<ISuperCDStream> {
 public:
  SuperCDStream(std::unique_ptr<sacd_media_t> media, int track_index)
      : media_(std::move(media)), track_index_(track_index) {}

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == ISourceStream::kIid || iid == ISuperCDStream::kIid)
      return ReturnInterface(static_cast<ISuperCDStream*>(this), out);
    return CachedStream::NonDelegatingQueryInterface(iid, out);
  }

  int __stdcall GetTrackIndex() override { return track_index_; }
  SacdMediaKind __stdcall GetMediaKind() override {
    return media_ ? media_->get_kind() : SacdMediaKind::kNone;
  }

 private:
  int32_t ReadRaw(void* buffer, int32_t count) override {
    // A negative count is refused before the cast, which would turn it into a huge size.
    return count < 0 ? -1 : static_cast<int32_t>(media_->read(buffer, static_cast<size_t>(count)));
  }
  int64_t SeekRaw(int64_t position) override {
    // Returns where the medium stands afterwards: the new position, or the current one if the seek
    // was refused.
    return media_->seek(position, kSeekFromStart) ? position : media_->get_position();
  }
  int64_t GetRawLength() override { return media_->get_size(); }

  const std::unique_ptr<sacd_media_t> media_;
  const int track_index_;
};

// Null when the path is no SACD source or does not open.
std::unique_ptr<sacd_media_t> OpenSource(const std::wstring& path) {
  int is_source = 0;
  // The two results answer different questions: is_source tells whether the path is a source at
  // all, the return value whether it is a drive.
  const bool drive = TestSuperCDSource(path, is_source);
  if (!is_source) return nullptr;
  return OpenSuperCDMedia(path, drive);
}

}  // namespace

bool ProbeSuperCDDrive(wchar_t letter) {
  try {
    DriveAccess& drives = CurrentDriveAccess();
    std::wstring root = L"?:\\";
    root[0] = letter;
    // The drive type is checked first, so that no device other than an optical drive is opened.
    if (drives.DriveType(root) != DRIVE_CDROM) return false;
    std::wstring device = L"\\\\.\\?:";
    device[4] = letter;
    auto handle = drives.Open(device, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_RANDOM_ACCESS);
    // Tries the same two kinds of access, in the same order, as sacd_media_disc_t::open.
    if (!handle) handle = drives.Open(device, GENERIC_READ, FILE_SHARE_READ, 0);
    if (!handle || !handle->Seek(kMasterTocOffset)) return false;
    std::array<std::byte, kSacdSectorData> sector;
    DWORD got = 0;
    // A whole sector is requested, but the eight bytes of the signature are enough to decide.
    if (!handle->Read(sector, got) || got < 8) return false;
    return std::string_view(reinterpret_cast<const char*>(sector.data()), 8) == "SACDMTOC";
  } catch (const std::exception&) {
    // An exception during the probe counts as "no SACD here".
    return false;
  }
}

bool TestSuperCDSource(const std::wstring& path, int& is_source) {
  is_source = 0;
  // The end of the name decides here, and the file is not opened. A false return with is_source
  // set means an image.
  if (EndsWithIgnoringCase(path, L"ISO") || EndsWithIgnoringCase(path, L"DAT")) {
    is_source = 1;
    return false;
  }
  // A name with a dot is turned down without touching the drive, unless it ends in MASTER1.TOC:
  // "D:\a.flac" stops here, "D:\" and "D:\MASTER1.TOC" go on to the probe.
  if (path.find(L'.') != std::wstring::npos && !EndsWithIgnoringCase(path, L"MASTER1.TOC"))
    return false;
  if (path.size() >= 3 && ProbeSuperCDDrive(path[0])) {
    is_source = 1;
    return true;
  }
  return false;
}

ComPtr<ISuperCDStream> CreateSuperCDStream(const std::wstring& path, int track_index) {
  std::unique_ptr<sacd_media_t> media = OpenSource(path);
  if (!media) return nullptr;
  return MakeCom<SuperCDStream>(std::move(media), track_index);
}

std::vector<SuperCDTrackInfo> ReadSuperCDTrackList(const std::wstring& path) {
  std::unique_ptr<sacd_media_t> media = OpenSource(path);
  if (!media) return {};
  // Declared after media, so it is destroyed first; the reader works on a medium that it does not
  // own.
  sacd_disc_t disc;
  if (!disc.open(media.get(), 0)) return {};
  const int count = disc.get_track_count(kMultichannelArea) + disc.get_track_count(kTwoChannelArea);
  std::vector<SuperCDTrackInfo> tracks;
  for (int index = 0; index < count; ++index) {
    // Fresh for each track, because get_track_info leaves it alone when there is no such track;
    // the entry then has a duration of 0 and empty texts.
    SacdTrackDetails details;
    disc.get_track_info(index, details);
    tracks.push_back({.index = index,
                      .duration = details.duration,
                      .title = Utf8ToWide(details.title),
                      .album_title = Utf8ToWide(details.album_title),
                      .album_artist = Utf8ToWide(details.album_artist)});
  }
  return tracks;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  // The first call counts the UTF-16 units and the second fills them in. The length is passed
  // explicitly, so no terminator is counted: the two bytes of "é" give one unit.
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (units <= 0) return {};
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

}  // namespace tarvo
