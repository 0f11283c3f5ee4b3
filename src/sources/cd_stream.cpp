#include "sources/cd_stream.h"

#include <ntddcdrm.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "core/text.h"
#include "sources/drive_access.h"
#include "sources/sized_stream.h"

namespace tarvo {
namespace {

// Reads go to the drive in runs of this many sectors.
constexpr int64_t kSectorsPerRead = 13;
constexpr size_t kTocBytes = 804;
constexpr size_t kTocHeaderBytes = 4;
constexpr size_t kTocEntryBytes = 8;
constexpr int kTocEntries = 100;
// Addresses count from the start of the lead-in, which is two seconds long.
constexpr int64_t kFramesPerSecond = 75;
constexpr int64_t kLeadInFrames = 2 * kFramesPerSecond;
// What the drive counts its disk offsets in for raw reads.
constexpr int64_t kCookedSectorBytes = 2048;
// The characters of "Track" before the number.
constexpr size_t kCdaNamePrefix = 5;

std::vector<std::byte> MakeWaveHeader(uint32_t data_bytes) {
  ByteWriter header;
  header.Text("RIFF").U32LE(36 + data_bytes).Text("WAVE");
  header.Text("fmt ").U32LE(16).U16LE(1).U16LE(2).U32LE(44100).U32LE(176400).U16LE(4).U16LE(16);
  header.Text("data").U32LE(data_bytes);
  return header.Take();
}

bool HasCdaExtension(const std::filesystem::path& path) {
  // An extension has one dot, its first character.
  return EndsWithIgnoringCase(path.extension().wstring(), L".cda");
}

// The reads of the splitter are small, so sectors are read ahead into a cache.
class CDStream final : public SizedStream {
 public:
  CDStream(std::unique_ptr<DriveDevice> drive, CdTrackSectors track)
      : SizedStream(static_cast<int64_t>(kCdWaveHeaderBytes) + track.count * kCdSectorBytes),
        drive_(std::move(drive)),
        track_(track),
        header_(MakeWaveHeader(static_cast<uint32_t>(track.count * kCdSectorBytes))),
        cache_(kSectorsPerRead * kCdSectorBytes) {}

  HRESULT __stdcall Read(void* buffer, int32_t count, uint32_t* bytes_read) override;

 private:
  bool FillCdSectorCache();

  const std::unique_ptr<DriveDevice> drive_;
  const CdTrackSectors track_;
  const std::vector<std::byte> header_;

  std::vector<std::byte> cache_;
  int64_t cache_offset_ = kCdWaveHeaderBytes;  // The stream offset of its first byte.
  size_t cache_bytes_ = 0;
};

HRESULT CDStream::Read(void* buffer, int32_t count, uint32_t* bytes_read) {
  if (!bytes_read) return E_POINTER;
  *bytes_read = 0;
  if (!buffer || count < 0 || position_ < 0) return E_FAIL;
  auto* out = static_cast<std::byte*>(buffer);
  int64_t left = std::min<int64_t>(BytesLeft(), count);
  uint32_t copied = 0;
  const auto copy = [&](std::span<const std::byte> from) {
    std::ranges::copy(from, out + copied);
    copied += static_cast<uint32_t>(from.size());
    position_ += static_cast<int64_t>(from.size());
    left -= static_cast<int64_t>(from.size());
  };

  if (position_ < static_cast<int64_t>(kCdWaveHeaderBytes)) {
    const auto in_header = static_cast<size_t>(position_);
    copy(std::span(header_).subspan(in_header, std::min<size_t>(header_.size() - in_header, left)));
  }
  while (left > 0) {
    const int64_t cache_end = cache_offset_ + static_cast<int64_t>(cache_bytes_);
    if (position_ >= cache_offset_ && position_ < cache_end) {
      const auto from = static_cast<size_t>(position_ - cache_offset_);
      copy(std::span(cache_).subspan(from, std::min<size_t>(cache_end - position_, left)));
    } else if (!FillCdSectorCache()) {
      break;
    }
  }
  *bytes_read = copied;
  return copied == static_cast<uint32_t>(count) ? S_OK : E_FAIL;
}

bool CDStream::FillCdSectorCache() {
  const int64_t in_track = position_ - static_cast<int64_t>(kCdWaveHeaderBytes);
  const int64_t sector = in_track / static_cast<int64_t>(kCdSectorBytes);
  const int64_t sectors = std::min(track_.count - sector, kSectorsPerRead);
  if (sectors <= 0) return false;

  RAW_READ_INFO request{};
  request.DiskOffset.QuadPart = (track_.first + sector) * kCookedSectorBytes;
  request.SectorCount = static_cast<ULONG>(sectors);
  request.TrackMode = CDDA;
  DWORD returned = 0;
  const std::span<std::byte> into(cache_.data(), sectors * kCdSectorBytes);
  if (!drive_->IoControl(IOCTL_CDROM_RAW_READ, std::as_bytes(std::span(&request, 1)), into,
                         returned)) {
    return false;
  }
  cache_bytes_ = std::min<size_t>(returned, into.size());
  cache_offset_ = position_ - in_track % static_cast<int64_t>(kCdSectorBytes);
  // A drive that answers with nothing, or with less than reaches the position, would otherwise be
  // asked the same again for ever.
  return position_ < cache_offset_ + static_cast<int64_t>(cache_bytes_);
}

int64_t ReadAddress(ByteReader& entry) {
  entry.Skip(1);  // Reserved.
  const int64_t minutes = entry.U8();
  const int64_t seconds = entry.U8();
  const int64_t frames = entry.U8();
  return (minutes * 60 + seconds) * kFramesPerSecond + frames - kLeadInFrames;
}

}  // namespace

int TrackNumberFromCdaName(const std::wstring& path) {
  const std::wstring name = std::filesystem::path(path).filename().wstring();
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return -1;
  const auto digits_room = static_cast<std::ptrdiff_t>(name.size() - dot) - 2;
  if (digits_room <= 0 || name.size() <= kCdaNamePrefix) return 0;
  const std::wstring digits = name.substr(kCdaNamePrefix, digits_room);
  int number = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9' || number > 9999) break;
    number = number * 10 + (c - L'0');
  }
  return number;
}

std::optional<CdTrackSectors> FindCdTrack(std::span<const std::byte> toc, int track) {
  ByteReader in(toc);
  in.Skip(2);  // The length of what follows.
  const int first_track = in.U8();
  const int last_track = in.U8();
  if (!in.ok() || track < first_track || track > last_track || track < 1) return std::nullopt;
  // The entry after the last track's is the lead-out.
  const auto index = static_cast<size_t>(track - first_track);
  if (index + 1 >= kTocEntries) return std::nullopt;
  ByteReader entries(toc.subspan(std::min(toc.size(), kTocHeaderBytes + index * kTocEntryBytes)));
  ByteReader entry = entries.Sub(kTocEntryBytes);
  ByteReader next = entries.Sub(kTocEntryBytes);
  entry.Skip(4);
  next.Skip(4);
  const int64_t start = ReadAddress(entry);
  const int64_t next_start = ReadAddress(next);
  if (!entries.ok() || !entry.ok() || !next.ok() || start < 0 || next_start <= start)
    return std::nullopt;
  return CdTrackSectors{.first = start, .count = next_start - start};
}

ComPtr<ISourceStream> OpenCdStream(const std::wstring& path) {
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::exists(file, error) || error || !HasCdaExtension(file)) return nullptr;
  const std::wstring root_name = file.root_name().wstring();
  if (root_name.empty()) return nullptr;
  DriveAccess& drives = CurrentDriveAccess();
  if (drives.DriveType(root_name + L"\\") != DRIVE_CDROM) return nullptr;
  std::unique_ptr<DriveDevice> drive =
      drives.Open(L"\\\\.\\" + root_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (!drive) return nullptr;

  const int track = TrackNumberFromCdaName(path);
  if (track < 0) return nullptr;
  std::array<std::byte, kTocBytes> toc{};
  DWORD returned = 0;
  if (!drive->IoControl(IOCTL_CDROM_READ_TOC, {}, toc, returned)) return nullptr;
  const auto sectors =
      FindCdTrack(std::span(toc).first(std::min<size_t>(returned, toc.size())), track);
  if (!sectors) return nullptr;
  return MakeCom<CDStream>(std::move(drive), *sectors);
}

}  // namespace tarvo
