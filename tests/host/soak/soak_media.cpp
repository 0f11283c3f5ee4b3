/*
 * Makes the media files that the soak programs play, and narrows the set on request. SoakFiles
 * builds the whole list, FamilyFiles filters it by fixed names, and ChosenFiles filters whichever
 * list it is handed by an environment variable. The names tie them together: a file renamed in
 * SoakFiles but not in FamilyFiles silently drops out of the short list.
 */
#include "host/soak/soak_media.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "support/dsd/dsd_audio.h"
#include "support/rig.h"

namespace tarvo::test {
namespace {

// Must stay above kTone, which is built from it when the program starts.
const std::string kSeconds = std::to_string(kSoakFileSeconds);
// The bar separates the channels: 1000 Hz on the left, 700 Hz on the right.
const std::string kTone =
    "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*700*t)':s=44100:d=" + kSeconds +
    "\"";

// The options follow the input, so they act on the output: "-ar 8000" resamples the 44100 Hz tone.
SoakFile Ffmpeg(const std::string& name, const std::string& options) {
  return {name, Fixture("soak-" + name, "ffmpeg -v error " + kTone + " " + options + " $OUT")};
}

SoakFile Sox(const std::string& name, const std::string& format) {
  return {name, Fixture("soak-" + name,
                        "sox -n " + format + " $OUT synth " + kSeconds + " sine 440 gain -3")};
}

}  // namespace

std::vector<SoakFile> SoakFiles() {
  std::vector<SoakFile> files = {
      // WAVE in its kinds.
      Sox("pcm8-mono.wav", "-r 22050 -c 1 -b 8"),
      Sox("pcm16-stereo.wav", "-r 44100 -c 2 -b 16"),
      Sox("pcm24-stereo.wav", "-r 48000 -c 2 -b 24"),
      Ffmpeg("float.wav", "-c:a pcm_f32le"),
      Ffmpeg("alaw.wav", "-ar 8000 -c:a pcm_alaw"),
      Ffmpeg("mulaw.wav", "-ar 8000 -c:a pcm_mulaw"),
      Ffmpeg("adpcm-ms.wav", "-c:a adpcm_ms"),
      Ffmpeg("adpcm-ima.wav", "-c:a adpcm_ima_wav"),
      Ffmpeg("gsm.wav", "-ar 8000 -ac 1 -c:a libgsm_ms"),
      // MPEG audio.
      Ffmpeg("cbr.mp3", "-c:a libmp3lame -b:a 128k"),
      Ffmpeg("vbr.mp3", "-ar 22050 -c:a libmp3lame -q:a 5"),
      Ffmpeg("layer2.mp2", "-c:a mp2 -b:a 192k"),
      // Matroska.
      Ffmpeg("vorbis.mkv", "-c:a libvorbis -cues_to_front 1"),
      // Through the companion library.
      Ffmpeg("tone.flac", "-c:a flac"),
      Ffmpeg("aac.m4a", "-c:a aac -b:a 128k"),
      Ffmpeg("alac.m4a", "-c:a alac"),
      Ffmpeg("tone.ogg", "-c:a libvorbis -q:a 4"),
      Ffmpeg("tone.wma", "-c:a wmav2 -b:a 128k"),
      Ffmpeg("tone.ac3", "-c:a ac3 -b:a 192k"),
  };
  // DSD, as the rig's own writers make it.
  const DsdAudio dsd = ModulateTone(kDsd64, 2, kSoakFileSeconds, 1000, 0.5);
  files.push_back({"lsb-first.dsf", WriteBytes(TempDir() / "soak.dsf", MakeDsf(dsd, true))});
  files.push_back({"plain.dff", WriteBytes(TempDir() / "soak.dff", MakeDsdiff(dsd))});
  // H.264 with Vorbis sound.
  files.push_back(
      {"h264-vorbis.mkv",
       Fixture("soak-h264-vorbis.mkv",
               "ffmpeg -v error -f lavfi -i color=c=red:s=160x120:r=25:d=" + kSeconds + " " +
                   kTone +
                   " -c:v libx264 -pix_fmt yuv420p -g 25 -c:a libvorbis -cues_to_front 1 $OUT"),
       true});
  return files;
}

std::vector<SoakFile> FamilyFiles() {
  // Every file is made before the filter runs, so the short list saves rounds, not making.
  std::vector<SoakFile> files = SoakFiles();
  std::erase_if(files, [](const SoakFile& file) {
    return !std::ranges::count(
        std::initializer_list<std::string_view>{"pcm16-stereo.wav", "cbr.mp3", "vorbis.mkv",
                                                "tone.flac", "lsb-first.dsf"},
        file.name);
  });
  return files;
}

// Names are matched whole and untrimmed: "cbr.mp3, tone.flac" looks for " tone.flac" and fails.
// The result follows the variable's order, and a name given twice is played twice.
std::vector<SoakFile> ChosenFiles(std::vector<SoakFile> files) {
  const char* text = std::getenv("TRPLAYER_SOAK_FILES");
  if (!text || !*text) return files;
  std::vector<SoakFile> chosen;
  std::istringstream names(text);
  for (std::string name; std::getline(names, name, ',');) {
    const auto found = std::ranges::find(files, name, &SoakFile::name);
    if (found == files.end()) {
      ADD_FAILURE() << "TRPLAYER_SOAK_FILES names no soak file: " << name;
      continue;
    }
    chosen.push_back(*found);
  }
  // Reached only after a failure was recorded for each name, so the full run cannot hide the
  // mistake.
  if (chosen.empty()) return files;
  return chosen;
}

// True as soon as Scaled stretches one second at all; exactly 1000 ms counts as normal speed.
bool OnSlowMachine() {
  constexpr std::chrono::milliseconds kSecond{1000};
  return Scaled(kSecond) > kSecond;
}

}  // namespace tarvo::test
