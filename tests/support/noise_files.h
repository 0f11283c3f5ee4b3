// Ten seconds of noise in the formats that seeks are judged in, each with what a tool that is not
// ours decodes the whole of it to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

struct NoiseFile {
  std::string name;
  std::filesystem::path path;
  // Interleaved 16-bit stereo at 44.1 kHz: mpg123's gapless decoding of MP3, ffmpeg's of the rest.
  std::vector<int16_t> reference;
  int tolerance;  // How far our samples may be from it: the decoders of MP3 round differently.
};

// The first of them: ten seconds of noise in VBR MP3 from LAME.
std::filesystem::path LameVbrNoise();

// An MP3 of three frames of sound, 78 ms, behind ffmpeg's encoder's summary.
std::filesystem::path ThreeFrameMp3();

// An MP3 from LAME in VBR, one from ffmpeg's libmp3lame, PCM WAVE, and FLAC in Matroska with its
// index in front.
std::vector<NoiseFile> TenSecondNoiseFiles();

}  // namespace tarvo::test
