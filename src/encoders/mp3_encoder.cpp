#include "encoders/mp3_encoder.h"

#include <algorithm>
#include <memory>

#include "base/output_file.h"
#include "core/unknown.h"

namespace tarvo {
namespace {

// Space kept on disk ahead of the sound: more than the codec may write for one block of the
// recorder (at most 4096 frames: 5/4 of the samples and 7200 bytes, by the encoder's own bound)
// and for its flush at the end (7200 bytes) together, so that a disk that fills up still takes the
// end of the stream. The tag frame at the front goes into space that is already there.
constexpr int64_t kReserveBytes = 32 * 1024;
constexpr size_t kZeroBytes = 16 * 1024;

// The byte sink that the codec library writes through. It takes the space ahead by writing zeros,
// and gives back what the sound did not use when it is released.
class FileIO : public Unknown<WithoutIid<IEncoderCallback>> {
 public:
  explicit FileIO(std::shared_ptr<bool> full) : full_(std::move(full)) {}
  ~FileIO() override {
    if (file_.is_open()) file_.Truncate(end_);
  }

  bool Create(const wchar_t* path) { return file_.Create(path); }

  int __stdcall Read(void* data, int bytes) override {
    return bytes >= 0 && file_.Read({static_cast<std::byte*>(data), size_t(bytes)}) ? 0 : -1;
  }

  int __stdcall Write(const void* data, int bytes) override {
    const std::optional<int64_t> position = file_.Seek(0, FILE_CURRENT);
    if (bytes < 0 || !position) return -1;
    const int64_t end = *position + bytes;
    if (!*full_ && end + kReserveBytes > taken_) *full_ = !Take(end + kReserveBytes);
    // Only what fits into the space taken is written, so that a stream never ends in part of a
    // frame.
    if (end > taken_ || !file_.Seek(*position) ||
        !file_.Write({static_cast<const std::byte*>(data), size_t(bytes)})) {
      return -1;
    }
    end_ = std::max(end_, end);
    return 0;
  }

  int __stdcall Seek(int64_t offset, int origin, int64_t* position) override {
    if (position) *position = 0;
    if (origin < FILE_BEGIN || origin > FILE_END) return 0;
    // The end is that of the sound, not of the space ahead.
    const int64_t base = origin == FILE_END ? end_ : 0;
    const DWORD from = origin == FILE_END ? FILE_BEGIN : origin;
    return file_.Seek(base + static_cast<int32_t>(offset), from) ? 0 : -1;
  }

 private:
  // Extends the file with zeros to at least `size`, in steps of the reserve. False when the disk
  // gives less; what it gave is kept.
  bool Take(int64_t size) {
    static constexpr std::byte kZeros[kZeroBytes] = {};
    bool failed = !file_.Seek(taken_);
    for (const int64_t goal = std::max(size, taken_ + kReserveBytes); !failed && taken_ < goal;) {
      const auto step = static_cast<size_t>(std::min<int64_t>(goal - taken_, kZeroBytes));
      failed = !file_.Write({kZeros, step});
      if (!failed) taken_ += static_cast<int64_t>(step);
    }
    // A partial write may have taken some of the space.
    if (failed) taken_ = std::max(taken_, file_.Seek(0, FILE_END).value_or(taken_));
    return taken_ >= size;
  }

  base::OutputFile file_;
  const std::shared_ptr<bool> full_;  // Shared with the encoder.
  int64_t taken_ = 0;                 // The file's size on disk.
  int64_t end_ = 0;                   // Of what was written.
};

}  // namespace

bool MP3Encoder::Open(const wchar_t* path, int bitrate) {
  // The file comes last, so that a recording that cannot start destroys no earlier one.
  const auto config = Load<ICodecMP3Config>(kMp3EncoderClass);
  const auto file = MakeCom<FileIO>(full_);
  if (!config || FAILED(config->SetBitrate(bitrate)) || !file->Create(path)) return false;
  set_output(file);
  return true;
}

}  // namespace tarvo
