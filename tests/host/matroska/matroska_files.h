// The Matroska files that the tests of this folder play, each made by a tool that is not ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::test {

inline constexpr double kToneAmplitude = 0.5;

// A tone for each channel, in the order of the channel masks, which is also that of ffmpeg's
// layouts. The encoder keeps only the lowest frequencies of a low-frequency channel.
struct Layout {
  std::string name;  // As ffmpeg names it.
  std::vector<double> tones;
  int channels() const { return static_cast<int>(tones.size()); }
};
std::vector<Layout> VorbisLayouts();
Layout StereoLayout();

// Two seconds of each channel's tone, 44100 Hz Vorbis in SimpleBlocks, by ffmpeg with the Cues in
// front. `options` go to ffmpeg's output.
std::filesystem::path VorbisFile(const Layout& layout, const std::string& options = "");

// The same in stereo by mkvmerge, which laces frames into blocks and ends with a BlockGroup; its
// Cues are moved into the free space in front of the first cluster. `original` gets the file as
// mkvmerge wrote it.
std::filesystem::path LacedVorbisFile(std::filesystem::path* original = nullptr);

// A subtitle track numbered 1, then stereo Vorbis numbered 2.
std::filesystem::path SubtitledVorbisFile();

// The tone of the n-th second is at 400 + 200 n Hz, which tells where playback is; stereo.
std::filesystem::path StaircaseVorbisFile(int seconds);

// Moves the Cues of a Matroska file into an EBML Void in front of its first cluster that has room
// for them, and leaves a Void where they were. No cluster moves, so every position stays valid.
std::vector<std::byte> MoveCuesToFront(std::vector<std::byte> file);

// Interleaved 16-bit samples as ffmpeg decodes the file through libvorbis, in Vorbis's channel
// order.
std::vector<int16_t> LibvorbisDecoding(const std::filesystem::path& file);

}  // namespace tarvo::test
