// Random byte access to what holds DSD audio: an optical drive, a file, or a source stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/com_ptr.h"
#include "sources/drive_access.h"
#include "sources/super_cd_stream_interface.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// Seek modes of `file` and `sacd_media_t`.
enum SacdSeekMode : int { kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

// A byte file that the media layer reads.
class file {
 public:
  virtual ~file() = default;
  virtual int64_t get_size() = 0;
  virtual int64_t get_position() = 0;
  virtual void set_position(int64_t position) = 0;
  // From the end, the target is the size less `offset`. A negative target is ignored.
  virtual void seek(int64_t offset, int mode) = 0;
  virtual bool can_seek() { return true; }
  int64_t skip(int64_t offset) {
    seek(offset, kSeekFromCurrent);
    return get_position();
  }
  virtual size_t read(void* buffer, size_t count) = 0;
};

// A `file` over a source stream.
class SuperCDFile final : public file {
 public:
  SuperCDFile() = default;
  explicit SuperCDFile(ComPtr<ISourceStream> stream) : stream_(std::move(stream)) {}
  // Over a file stream of `path`; false when it cannot be opened.
  bool Open(const std::wstring& path);

  int64_t get_size() override;
  int64_t get_position() override;
  void set_position(int64_t position) override;
  void seek(int64_t offset, int mode) override;
  size_t read(void* buffer, size_t count) override;

 private:
  ComPtr<ISourceStream> stream_;
};

class sacd_media_t {
 public:
  explicit sacd_media_t(SacdMediaKind kind) : kind_(kind) {}
  virtual ~sacd_media_t() = default;
  sacd_media_t(const sacd_media_t&) = delete;
  sacd_media_t& operator=(const sacd_media_t&) = delete;

  virtual bool open(std::shared_ptr<file> source, const std::wstring& path) = 0;
  virtual bool close() = 0;
  virtual bool can_seek() { return true; }
  virtual bool seek(int64_t offset, int mode = kSeekFromStart) = 0;
  virtual int64_t get_position() = 0;
  virtual int64_t get_size() = 0;
  // Returns the bytes read.
  virtual size_t read(void* buffer, size_t count) = 0;
  // Every medium here is read-only.
  size_t write(const void*, size_t) { return 0; }
  int64_t skip(int64_t offset) {
    seek(offset, kSeekFromCurrent);
    return get_position();
  }
  void truncate(int64_t) {}
  SacdMediaKind get_kind() const { return kind_; }

 private:
  const SacdMediaKind kind_;
};

// An optical drive, read in whole 2048-byte sectors through the drive seam.
class sacd_media_disc_t final : public sacd_media_t {
 public:
  using sacd_media_t::sacd_media_t;
  // Opens the drive named by the path's first character.
  bool open(std::shared_ptr<file> source, const std::wstring& path) override;
  bool close() override;
  bool seek(int64_t offset, int mode) override;
  int64_t get_position() override { return position_; }
  int64_t get_size() override { return size_; }
  size_t read(void* buffer, size_t count) override;

 private:
  // Returns the bytes read.
  size_t ReadSectors(std::byte* out, size_t count);

  std::unique_ptr<DriveDevice> device_;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

// A `file`.
class sacd_media_file_t final : public sacd_media_t {
 public:
  using sacd_media_t::sacd_media_t;
  bool open(std::shared_ptr<file> source, const std::wstring& path) override;
  bool close() override { return true; }
  bool seek(int64_t offset, int mode) override;
  int64_t get_position() override { return file_ ? file_->get_position() : 0; }
  int64_t get_size() override { return file_ ? file_->get_size() : 0; }
  size_t read(void* buffer, size_t count) override {
    return file_ ? file_->read(buffer, count) : 0;
  }

 private:
  std::shared_ptr<file> file_;
};

// The source stream of the media source filter; usable from construction on.
class SACDMediaWrapper final : public sacd_media_t {
 public:
  SACDMediaWrapper(ComPtr<ISourceStream> stream, SacdMediaKind kind)
      : sacd_media_t(kind), stream_(std::move(stream)) {}
  bool open(std::shared_ptr<file>, const std::wstring&) override { return false; }
  bool close() override { return false; }
  bool seek(int64_t offset, int mode) override;
  int64_t get_position() override;
  int64_t get_size() override;
  size_t read(void* buffer, size_t count) override;

 private:
  ComPtr<ISourceStream> stream_;
};

// Opens the media of an SACD source path: a drive, or a disc image. Null when it does not open.
std::unique_ptr<sacd_media_t> OpenSuperCDMedia(const std::wstring& path, bool drive);

}  // namespace tarvo
