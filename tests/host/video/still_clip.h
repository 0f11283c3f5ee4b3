// Video as users have it: made by the x264 program and muxed by mkvmerge.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

namespace tarvo::test {

template <class... Parts>
std::string Cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

struct Clip {
  int width;
  int height;
  const char* sar = "1:1";  // The pixel's shape, as x264 takes it.
};

// Six seconds of one still picture, the first of ffmpeg's testsrc2: colour bars to its edges, with
// fine noise for the sharpness. The Cues go to the front, where the Matroska splitter wants them.
std::filesystem::path StillClip(const Clip& clip);

}  // namespace tarvo::test
