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

}  // namespace tarvo::test
