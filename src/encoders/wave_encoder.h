#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "encoders/encoder.h"

namespace tarvo {

// Where a WAVE encoder puts its bytes: a file on disk unless another is given.
class WaveOutput {
 public:
  virtual ~WaveOutput() = default;

  // Creates or empties the file at `path`.
  virtual bool Create(const wchar_t* path) = 0;
  // False unless all the bytes were taken.
  virtual bool Write(std::span<const std::byte> bytes) = 0;
  virtual bool Seek(int64_t position) = 0;
  // Cuts the file, and leaves the position at its end.
  virtual bool Truncate(int64_t size) = 0;
  virtual void Close() = 0;
};

// A RIFF WAVE file with a 44-byte header, whose sizes are 0 until it is finished. It holds at most
// 4 GB: a block that would pass that fails, and the file is finished without it.
class WaveEncoder final : public Encoder {
 public:
  explicit WaveEncoder(std::unique_ptr<WaveOutput> output = nullptr);
  ~WaveEncoder() override { Finish(); }

  bool Open(const wchar_t* path, int bitrate) override;

 private:
  bool Start(const Format& format) override;
  bool Append(std::span<const std::byte> pcm) override;
  bool Complete() override;

  bool WriteHeader(uint32_t riff_size, uint32_t data_size);

  std::unique_ptr<WaveOutput> file_;
  Format format_ = {};
  uint32_t data_size_ = 0;
};

}  // namespace tarvo
