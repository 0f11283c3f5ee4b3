// The files that the tests of this folder play and probe, each made by a tool that is not ours.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

struct MediaFile {
  std::string name;
  std::filesystem::path path;
};

// MPEG-1, 2 and 2.5 audio of layers I to III, CBR and VBR, with tags and junk.
std::vector<MediaFile> MpegFiles();

// A CBR layer III file with junk in front of its first frame, 100 bytes of junk between two frames
// and an APE tag behind the last.
std::filesystem::path JunkyMp3File();

// MPEG-1 layer I at 44.1 kHz, where a padded frame is 420 bytes. No common tool writes layer I, so
// the frames hold random, valid codes; `mpg123` decodes them to noise.
std::filesystem::path LayerOneFile();

// Integer PCM WAVE files of 8, 16 and 24 bits, each ending in a part of a 50 ms block.
std::vector<MediaFile> PcmWaveFiles();

// WAVE files of float and coded samples: IEEE float, A-law, mu-law, both ADPCMs and GSM 6.10.
std::vector<MediaFile> CodedWaveFiles();

}  // namespace tarvo::test
