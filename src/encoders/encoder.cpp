#include "encoders/encoder.h"

#include <climits>
#include <cstdint>

#include "encoders/m4a_encoder.h"
#include "encoders/mp3_encoder.h"
#include "encoders/wave_encoder.h"

namespace tarvo {
namespace {

constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 3'072'000;

std::unique_ptr<Encoder> MakeEncoder(int encoder_type) {
  switch (encoder_type) {
    case kMp3EncoderType:
      return std::make_unique<MP3Encoder>();
    case kWaveEncoderType:
      return std::make_unique<WaveEncoder>();
    case kM4aEncoderType:
      return std::make_unique<M4AEncoder>();
    default:
      return nullptr;
  }
}

}  // namespace

int Encoder::Write(const void* pcm, int frames, int sample_rate, int channels,
                   int bits_per_sample) {
  if (finished_ || write_failed_) return kWriteFailed;
  if (sample_rate < 1 || sample_rate > kMaxSampleRate || channels < 1 || channels > kMaxChannels ||
      bits_per_sample < 8 || bits_per_sample > 32 || bits_per_sample % 8 != 0) {
    return kWrongFormat;
  }
  const int64_t bytes = int64_t{frames} * channels * (bits_per_sample / 8);
  if (bytes < 0 || bytes > INT_MAX || (!pcm && bytes > 0)) return kWrongFormat;

  const Format format = {sample_rate, channels, bits_per_sample};
  if (!format_) {
    if (!Start(format)) {
      start_failed_ = true;
      return kWriteFailed;
    }
    format_ = format;
  }
  if (format != format_) return kWrongFormat;
  // Nothing follows a failure: the file would have a hole in its sound.
  write_failed_ = !Append({static_cast<const std::byte*>(pcm), static_cast<size_t>(bytes)});
  return write_failed_ ? kWriteFailed : frames;
}

bool Encoder::Finish() {
  if (!finished_) {
    // A recording without any sound is still a file of its type.
    const bool started = format_ || Start({44100, 2, 16});
    finished_ = started && Complete() && !start_failed_ && !write_failed_;
  }
  return *finished_;
}

std::unique_ptr<Encoder> CreateEncoder(const wchar_t* path, int encoder_type, int bitrate) {
  std::unique_ptr<Encoder> encoder = MakeEncoder(encoder_type);
  if (!encoder || !path) return nullptr;
  if (!encoder->Open(path, bitrate)) {
    // The caller is told why; finishing the encoder that never opened makes calls of its own.
    const DWORD error = GetLastError();
    encoder.reset();
    SetLastError(error);
    return nullptr;
  }
  return encoder;
}

}  // namespace tarvo
