// The files that the tests of this folder play.
#pragma once

#include <filesystem>
#include <string>

#include "support/rig.h"

namespace tarvo::test {

inline constexpr double kToneAmplitude = 0.5;

// 44100 Hz stereo; `extension` chooses the format. `hertz` is an expression of the time `t`.
inline std::filesystem::path ToneFile(const std::string& extension, double seconds,
                                      const std::string& hertz = "1000") {
  return Fixture("tone." + extension, "ffmpeg -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(" + hertz +
                                          ")*t)':c=stereo:d=" + std::to_string(seconds) +
                                          "\" $OUT");
}

// The tone of the n-th second is at 400 + 200 n Hz, which tells where playback is.
inline std::filesystem::path StaircaseFile(const std::string& extension, double seconds) {
  return ToneFile(extension, seconds, "400+200*floor(t)");
}

}  // namespace tarvo::test
