/*
 * Writes PCM behind a RIFF header that is written twice. Start puts down a header with zero sizes
 * to claim its space, Append adds blocks and counts their bytes, and Complete uses that count to
 * cut the file and fill in the sizes. The bytes go through a WaveOutput, by default a file on
 * disk.
 */
#include "encoders/wave_encoder.h"

#include "base/byte_writer.h"
#include "base/output_file.h"

namespace tarvo {
namespace {

constexpr uint32_t kHeaderSize = 44;
// The RIFF size leaves out its own tag and size field: 1000 bytes of sound give 1036.
constexpr uint32_t kRiffOverhead = kHeaderSize - 8;
constexpr uint32_t kMaxDataSize = UINT32_MAX - kHeaderSize;

class FileOutput final : public WaveOutput {
 public:
  bool Create(const wchar_t* path) override { return file_.Create(path); }
  bool Write(std::span<const std::byte> bytes) override { return file_.Write(bytes); }
  bool Seek(int64_t position) override { return file_.Seek(position).has_value(); }
  bool Truncate(int64_t size) override { return file_.Truncate(size); }
  void Close() override { file_.Close(); }

 private:
  base::OutputFile file_;
};

}  // namespace

WaveEncoder::WaveEncoder(std::unique_ptr<WaveOutput> output)
    : file_(output ? std::move(output) : std::make_unique<FileOutput>()) {}

bool WaveEncoder::Open(const wchar_t* path, int) { return file_->Create(path); }

bool WaveEncoder::Start(const Format& format) {
  format_ = format;
  return WriteHeader(0, 0);
}

bool WaveEncoder::Append(std::span<const std::byte> pcm) {
  // Subtracting from the limit can't wrap, as data_size_ never exceeds it; adding the sizes first
  // could.
  if (pcm.size() > kMaxDataSize - data_size_ || !file_->Write(pcm)) return false;
  // Counted only once the whole block is written, so Complete can cut at this size.
  data_size_ += static_cast<uint32_t>(pcm.size());
  return true;
}

bool WaveEncoder::Complete() {
  // A write that failed may have left part of its block behind.
  const bool cut = file_->Truncate(int64_t{kHeaderSize} + data_size_);
  const bool sized = WriteHeader(kRiffOverhead + data_size_, data_size_);
  file_->Close();
  return cut && sized;
}

bool WaveEncoder::WriteHeader(uint32_t riff_size, uint32_t data_size) {
  // Stereo at 16 bits gives 4 bytes a frame, and 176,400 bytes a second at 44,100 Hz.
  const int block_align = format_.channels * format_.bits_per_sample / 8;
  ByteWriter header;
  header.Text("RIFF").U32LE(riff_size).Text("WAVE");
  header.Text("fmt ").U32LE(16).U16LE(1).U16LE(format_.channels).U32LE(format_.sample_rate);
  header.U32LE(format_.sample_rate * block_align).U16LE(block_align).U16LE(format_.bits_per_sample);
  header.Text("data").U32LE(data_size);
  // Leaves the position at byte 44, where the first block belongs.
  return file_->Seek(0) && file_->Write(header.bytes());
}

}  // namespace tarvo
