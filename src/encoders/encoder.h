#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace tarvo {

// The type IDs that hosts pass.
enum EncoderType : int { kWaveEncoderType = 1, kMp3EncoderType = 85, kM4aEncoderType = 119 };

// Writes interleaved integer PCM to a file. One thread at a time may use it. An encoder that is
// destroyed unfinished finishes its file.
class Encoder {
 public:
  // The file cannot take any more (full disk, 4 GB of WAVE), or has been finished.
  static constexpr int kWriteFailed = -1;
  // The block was left out because its format is not the file's; later blocks may still fit.
  static constexpr int kWrongFormat = -2;

  virtual ~Encoder() = default;

  // Returns `frames`, or one of the errors above. The first block fixes the file's format.
  int Write(const void* pcm, int frames, int sample_rate, int channels, int bits_per_sample);
  // Completes the file, which is playable even after a failed write. False when a write has failed
  // or the file could not be completed. A second call only repeats the answer.
  bool Finish();
  // Nonzero when the tag was taken; only M4A takes any. At any time before Finish.
  virtual int SetTag(const wchar_t* name, const wchar_t* value) { return 0; }
  // `bitrate` is in kbit/s. CreateEncoder calls this.
  virtual bool Open(const wchar_t* path, int bitrate) = 0;

 protected:
  struct Format {
    int sample_rate;
    int channels;
    int bits_per_sample;
    bool operator==(const Format&) const = default;
  };

  // The class that implements these three calls Finish in its destructor.

  // Tried again with the next block when it fails.
  virtual bool Start(const Format& format) = 0;
  virtual bool Append(std::span<const std::byte> pcm) = 0;
  virtual bool Complete() = 0;

 private:
  std::optional<Format> format_;
  bool start_failed_ = false;
  bool write_failed_ = false;
  std::optional<bool> finished_;
};

// An open encoder, or null for an unknown type, a file that cannot be created, and MP3 or M4A
// without the companion codec library. `bitrate` is in kbit/s.
std::unique_ptr<Encoder> CreateEncoder(const wchar_t* path, int encoder_type, int bitrate);

}  // namespace tarvo
