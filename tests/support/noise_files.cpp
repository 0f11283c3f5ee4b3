/*
 * Makes short MP3, WAV and Matroska files with command-line encoders and pairs the ten-second ones
 * with the samples that a reference decoder gets from them.
 */
#include "support/noise_files.h"

#include "support/rig.h"

namespace tarvo::test {
namespace {

const std::string kNoise = "ffmpeg -v error -f lavfi -i anoisesrc=d=10:c=pink:a=0.3:r=44100 -ac 2 ";

// Each call overwrites the same raw file, so the samples are read back before returning and two
// calls must not overlap. A tool other than "mpg123" means ffmpeg.
std::vector<int16_t> Decoding(const std::filesystem::path& file, const std::string& tool) {
  const std::filesystem::path raw = TempDir() / "reference.raw";
  LinuxOutput((tool == "mpg123" ? "mpg123 -q -s " + Quoted(file)
                                : "ffmpeg -v error -i " + Quoted(file) + " -f s16le -") +
              " > " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

const char* const kLameVbrName = "noise-lame.mp3";
// Has to stay below kNoise, as these strings are built in the order of their definitions.
const std::string kLameVbrCommand = kNoise + "-f wav - | lame --quiet -V 2 - $OUT";

}  // namespace

std::filesystem::path LameVbrNoise() { return Fixture(kLameVbrName, kLameVbrCommand); }

std::filesystem::path ThreeFrameMp3() {
  return Fixture("three-frames.mp3",
                 "ffmpeg -v error -f lavfi -i sine=1000:d=0.05 -ac 2 -c:a libmp3lame $OUT");
}

std::vector<NoiseFile> TenSecondNoiseFiles() {
  struct Made {
    std::string name, command, tool;
    int tolerance;
  };
  // The tolerance is 1 for MP3, where decoders may round differently, and 0 for the lossless WAV
  // and FLAC.
  const Made made[] = {
      {kLameVbrName, kLameVbrCommand, "mpg123", 1},
      {"noise-ffmpeg.mp3", kNoise + "-c:a libmp3lame $OUT", "mpg123", 1},
      {"noise.wav", kNoise + "$OUT", "ffmpeg", 0},
      {"noise-flac.mkv", kNoise + "-c:a flac -sample_fmt s16 -cues_to_front 1 $OUT", "ffmpeg", 0},
  };
  std::vector<NoiseFile> files;
  for (const Made& file : made) {
    const std::filesystem::path path = Fixture(file.name, file.command);
    files.push_back({file.name, path, Decoding(path, file.tool), file.tolerance});
  }
  return files;
}

}  // namespace tarvo::test
