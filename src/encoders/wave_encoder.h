#pragma once

#include <cstdint>

#include "base/output_file.h"
#include "encoders/encoder.h"

namespace tarvo {

// A RIFF WAVE file with a 44-byte header, whose sizes are 0 until it is finished.
class WaveEncoder final : public Encoder {
 public:
  ~WaveEncoder() override { Finish(); }

  bool Open(const wchar_t* path, int bitrate) override;

 private:
  bool Start(const Format& format) override;
  bool Append(std::span<const std::byte> pcm) override;
  bool Complete() override;

  bool WriteHeader(uint32_t riff_size, uint32_t data_size);

  base::OutputFile file_;
  Format format_ = {};
  uint32_t data_size_ = 0;
};

}  // namespace tarvo
