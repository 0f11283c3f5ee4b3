// One file of each kind that the kernel plays from a file, and the companion library's formats.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

// Every file holds sound for at least kSoakFileSeconds; a seek to kSoakSeekSeconds leaves sound
// to hear.
inline constexpr double kSoakFileSeconds = 3;
inline constexpr double kSoakSeekSeconds = 1.5;

struct SoakFile {
  std::string name;
  std::filesystem::path path;
  bool video = false;  // Needs a window for its picture.
};

std::vector<SoakFile> SoakFiles();

// One file of each family (WAVE, MPEG audio, Matroska, the companion library, DSD), for machines
// that run code many times slower, such as the emulated one, where a round takes seconds.
std::vector<SoakFile> FamilyFiles();
bool OnSlowMachine();

// The files whose names TRPLAYER_SOAK_FILES lists, comma-separated, to find which of them a
// growth follows; all of `files` when it is not set. A name that is not among them fails the test.
std::vector<SoakFile> ChosenFiles(std::vector<SoakFile> files);

}  // namespace tarvo::test
