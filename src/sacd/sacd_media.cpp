/*
 * Gives byte access by position to a drive, a file or a source stream behind common seek and read
 * calls. OpenSuperCDMedia picks the drive medium, or a file medium over a SuperCDFile, and hands
 * it over once its open has succeeded. The drive medium keeps its own position as a number and
 * moves the device when it reads; the stream-backed classes leave the position to the stream.
 * Their seeks share SeekTarget, so the three modes mean the same for each.
 */
#include "sacd/sacd_media.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sources/file_stream.h"
#include "sources/stream_io.h"

namespace tarvo {
namespace {

constexpr int64_t kDriveSectorSize = 2048;

// The target of a seek, or -1 for a mode that has none.
int64_t SeekTarget(int64_t offset, int mode, int64_t position, int64_t size) {
  switch (mode) {
    case kSeekFromStart:
      return offset;
    case kSeekFromCurrent:
      return position + offset;
    // The offset counts backwards here: with a size of 10,000 an offset of 100 gives 9,900, while
    // an offset of -100 would point past the end.
    case kSeekFromEnd:
      return size - offset;
    default:
      return -1;
  }
}

}  // namespace

// --- SuperCDFile ---

bool SuperCDFile::Open(const std::wstring& path) {
  stream_ = OpenFileStream(path);
  return stream_ != nullptr;
}

int64_t SuperCDFile::get_size() { return stream_ ? StreamLength(*stream_).value_or(0) : 0; }

int64_t SuperCDFile::get_position() { return stream_ ? StreamPosition(*stream_).value_or(0) : 0; }

void SuperCDFile::set_position(int64_t position) {
  if (stream_ && position >= 0) stream_->Seek(position);
}

void SuperCDFile::seek(int64_t offset, int mode) {
  if (!stream_) return;
  const int64_t target = SeekTarget(offset, mode, get_position(), get_size());
  // The sign test covers both a mode without a target and an offset that leads to before the
  // start; the position then stays as it was.
  if (target >= 0) stream_->Seek(target);
}

size_t SuperCDFile::read(void* buffer, size_t count) {
  if (!stream_) return 0;
  return ReadUpTo(*stream_, {static_cast<std::byte*>(buffer), count});
}

// --- sacd_media_disc_t ---

bool sacd_media_disc_t::open(std::shared_ptr<file>, const std::wstring& path) {
  // A device from an earlier open is released first. If this open then fails, no device is held
  // and read returns 0.
  close();
  if (path.empty()) return false;
  // The path gives its drive letter and nothing else: "D:\MASTER1.TOC" opens the device "\\.\D:".
  const std::wstring device_path = std::wstring(L"\\\\.\\") + path[0] + L":";
  DriveAccess& drives = CurrentDriveAccess();
  device_ = drives.Open(device_path, GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_RANDOM_ACCESS);
  // When read and write access is refused, a second attempt asks for read access alone.
  if (!device_) device_ = drives.Open(device_path, GENERIC_READ, FILE_SHARE_READ, 0);
  if (!device_) return false;
  position_ = 0;
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  // An unknown length does not fail the open: size_ becomes 0, which read takes as "no limit
  // known" and so does not shorten the request.
  size_ = device_->IoControl(IOCTL_DISK_GET_LENGTH_INFO, {},
                             std::as_writable_bytes(std::span(&length, 1)), returned) &&
                  returned >= sizeof(length)
              ? length.Length.QuadPart
              : 0;
  return true;
}

bool sacd_media_disc_t::close() {
  device_.reset();
  return true;
}

bool sacd_media_disc_t::seek(int64_t offset, int mode) {
  const int64_t target = SeekTarget(offset, mode, position_, size_);
  // The mode is tested rather than the target, since a known mode can lead to a negative target
  // too. Such a position is kept, and read returns 0 for it. The device itself is not touched
  // until then.
  if (mode >= kSeekFromStart && mode <= kSeekFromEnd) position_ = target;
  return true;
}

size_t sacd_media_disc_t::ReadSectors(std::byte* out, size_t count) {
  DWORD got = 0;
  return device_->Read({out, count}, got) ? std::min<size_t>(got, count) : 0;
}

size_t sacd_media_disc_t::read(void* buffer, size_t count) {
  if (!device_ || count == 0 || position_ < 0) return 0;
  // The read-ahead of a stream asks for more than the disc holds near its end, which a drive
  // would refuse as a whole.
  if (size_ > 0)
    count =
        static_cast<size_t>(std::clamp<int64_t>(size_ - position_, 0, static_cast<int64_t>(count)));
  // The clamp leaves 0 at or past the end of the disc, which is the end of the data and needs no
  // device access.
  if (count == 0) return 0;
  // Rounds down to a sector boundary: position 5,000 gives 4,096.
  const int64_t start = position_ - position_ % kDriveSectorSize;
  if (!device_->Seek(start)) return 0;
  auto* out = static_cast<std::byte*>(buffer);
  size_t delivered = 0;
  // When both the position and the count fall on sector boundaries, the data goes straight to the
  // caller's buffer without a copy.
  if (start == position_ && count % kDriveSectorSize == 0) {
    delivered = ReadSectors(out, count);
  } else {
    // Drives read whole sectors only: read those that the range touches and copy out the range.
    const int64_t end = position_ + static_cast<int64_t>(count);
    // Rounds up to a sector boundary. For 100 bytes at position 5,000 the end is 5,100 and
    // aligned_end is 6,144, so one sector from 4,096 is read and the first 904 bytes are skipped.
    const int64_t aligned_end = (end + kDriveSectorSize - 1) / kDriveSectorSize * kDriveSectorSize;
    std::vector<std::byte> bounce(static_cast<size_t>(aligned_end - start));
    const size_t got = ReadSectors(bounce.data(), bounce.size());
    const auto skip = static_cast<size_t>(position_ - start);
    // A short read may stop before the wanted range begins; the test keeps the unsigned
    // subtraction from wrapping.
    delivered = got > skip ? std::min(got - skip, count) : 0;
    std::memcpy(out, bounce.data() + skip, delivered);
  }
  // Advances by what arrived, so that after a short read the next one goes on at the first byte
  // not yet delivered.
  position_ += static_cast<int64_t>(delivered);
  return delivered;
}

// --- sacd_media_file_t ---

bool sacd_media_file_t::open(std::shared_ptr<file> source, const std::wstring&) {
  file_ = std::move(source);
  // The source is shared and may have been read before, so reading starts again from its first
  // byte.
  if (file_) file_->seek(0, kSeekFromStart);
  return true;
}

bool sacd_media_file_t::seek(int64_t offset, int mode) {
  if (file_) file_->seek(offset, mode);
  return true;
}

// --- SACDMediaWrapper ---

bool SACDMediaWrapper::seek(int64_t offset, int mode) {
  if (!stream_) return false;
  const int64_t target = SeekTarget(offset, mode, get_position(), get_size());
  // Unlike the other media, this one reports a negative target or a failed stream seek to its
  // caller.
  return target >= 0 && stream_->Seek(target) == S_OK;
}

int64_t SACDMediaWrapper::get_position() {
  return stream_ ? StreamPosition(*stream_).value_or(0) : 0;
}

int64_t SACDMediaWrapper::get_size() { return stream_ ? StreamLength(*stream_).value_or(0) : 0; }

size_t SACDMediaWrapper::read(void* buffer, size_t count) {
  if (!stream_) return 0;
  return ReadUpTo(*stream_, {static_cast<std::byte*>(buffer), count});
}

std::unique_ptr<sacd_media_t> OpenSuperCDMedia(const std::wstring& path, bool drive) {
  if (drive) {
    auto media = std::make_unique<sacd_media_disc_t>(SacdMediaKind::kDisc);
    return media->open(nullptr, path) ? std::move(media) : nullptr;
  }
  auto image = std::make_shared<SuperCDFile>();
  if (!image->Open(path)) return nullptr;
  // An image gets the same kind as a drive, so the track decoder reads both through the same disc
  // reader.
  auto media = std::make_unique<sacd_media_file_t>(SacdMediaKind::kDisc);
  return media->open(std::move(image), path) ? std::move(media) : nullptr;
}

}  // namespace tarvo
