// DSD sound and files for tests: a sigma-delta modulator, and DSF and DSDIFF writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

inline constexpr int kDsd64 = 2'822'400;

// Channel-interleaved bytes, one of each channel in turn, the earliest bit the most significant.
struct DsdAudio {
  int rate = kDsd64;
  int channels = 2;
  std::vector<uint8_t> bytes;

  size_t bytes_per_channel() const { return bytes.size() / channels; }
  double seconds() const { return bytes_per_channel() * 8.0 / rate; }
  // Frames of 1/75 second, all channels.
  size_t frame_bytes() const { return static_cast<size_t>(channels) * (rate / 8 / 75); }
};

// A fifth-order sigma-delta modulation of a sine on each channel: channel c gets
// `frequency` x (c + 1) Hz unless `same_frequency`. `amplitude` is of full scale.
DsdAudio ModulateTone(int rate, int channels, double seconds, double frequency, double amplitude,
                      bool same_frequency = false);
struct Tone {
  double frequency = 0;  // Hz.
  double amplitude = 0;  // Of full scale.
};
// One channel of the sum of `tones`, modulated the same way.
DsdAudio ModulateTones(int rate, double seconds, const std::vector<Tone>& tones);
// All bytes 0xAA.
DsdAudio DsdSilence(int rate, int channels, double seconds);

// A DSF file; `lsb_first` stores 1 bit per sample (least significant bit first), else 8.
// The last block of each channel is padded, as writers do.
std::vector<std::byte> MakeDsf(const DsdAudio& audio, bool lsb_first, uint32_t block_size = 4096);

struct DsdiffMarker {
  double seconds = 0;
  int type = 0;  // 0 track start, 1 track stop.
};

struct DsdiffOptions {
  std::vector<DsdiffMarker> markers;
  int loudspeaker_config = -1;  // -1: no "LSCO".
  // DST: the coded frames, in place of the plain sound data; with or without an index.
  std::vector<std::vector<uint8_t>> dst_frames;
  bool dst_index = false;
};

std::vector<std::byte> MakeDsdiff(const DsdAudio& audio, const DsdiffOptions& options = {});

// Decodes a DSD file through ffmpeg to 32-bit float at 44,100 Hz, interleaved.
std::vector<float> FfmpegPcm(const std::filesystem::path& file, int channels);

}  // namespace tarvo::test
