// H.264 streams as the Matroska splitter hands them on, and pictures as ffmpeg decodes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "filter_base/media_type.h"

namespace tarvo::test {

struct H264Stream {
  MediaType type;
  struct Packet {
    std::vector<std::byte> data;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool sync_point;
  };
  std::vector<Packet> packets;  // In decoding order.
};

// The first video track of a Matroska file whose Cues lie in front, read by our own container.
H264Stream ReadMatroskaVideo(const std::filesystem::path& file);

// The file's pictures, in showing order, as ffmpeg decodes them into `pixel_format`.
std::vector<std::vector<std::byte>> FfmpegPictures(const std::filesystem::path& file,
                                                   const std::string& pixel_format,
                                                   size_t picture_size);

// Their times in 100 ns, as ffprobe reads them.
std::vector<REFERENCE_TIME> FfprobePictureTimes(const std::filesystem::path& file);

// A clip of `seconds` at 25 pictures a second, of the test source's moving colour pattern.
std::filesystem::path H264Clip(const std::string& name, const std::string& size,
                               const std::string& x264_options, int seconds = 2);

}  // namespace tarvo::test
