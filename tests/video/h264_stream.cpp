/*
 * Gives video tests two views of one clip: the H.264 packets that our own Matroska container hands
 * out, and the pictures and times that ffmpeg and ffprobe read from the same file. H264Clip makes
 * such a file, and its path then goes to the three readers, which share no state and can be called
 * in any order.
 */
#include "video/h264_stream.h"

#include <gtest/gtest.h>

#include <sstream>

#include "demux/matroska/matroska_container.h"
#include "sources/media_source.h"
#include "sources/memory_stream.h"
#include "support/rig.h"

namespace tarvo::test {

H264Stream ReadMatroskaVideo(const std::filesystem::path& file) {
  // The stream reads these bytes where they lie.
  const std::vector<std::byte> bytes = ReadBytes(file);
  const auto source = MakeCom<MediaSource>();
  EXPECT_EQ(source->pin().AttachStream(CreateMemoryStream(bytes)), S_OK);
  const auto container = CreateMatroskaContainer({}, ComPtr<IAsyncReader>(&source->pin()));
  TrackList tracks;
  H264Stream stream;
  // A file that cannot be opened marks the test as failed but still returns, so the caller goes on
  // with a stream that has no packets.
  if (!container->Open() || !container->GetTracks(tracks)) {
    ADD_FAILURE() << "cannot open " << file;
    return stream;
  }
  int32_t number = -1;
  for (const auto& track : tracks) {
    if (track->GetKind() == TrackKind::kVideo && !track->media_types.empty()) {
      number = track->number;
      stream.type = track->media_types.front();
      break;
    }
  }
  EXPECT_NE(number, -1) << "no video track in " << file;
  // A failed call and an empty list both count as the end of the stream.
  while (true) {
    PacketList packets;
    if (!container->TakePackets(packets) || packets.empty()) break;
    for (const MediaPacketPtr& packet : packets) {
      // The lists can hold packets of other tracks too. Packets without a start time are dropped,
      // so every packet kept has one.
      if (packet->track_number != number || packet->start == kNoTime) continue;
      stream.packets.push_back({packet->data, packet->start, packet->stop, packet->sync_point});
    }
  }
  return stream;
}

std::vector<std::vector<std::byte>> FfmpegPictures(const std::filesystem::path& file,
                                                   const std::string& pixel_format,
                                                   size_t picture_size) {
  // The format is part of the fixture's name, so two formats of one clip get different names.
  const std::filesystem::path raw = Fixture(file.filename().string() + "." + pixel_format,
                                            "ffmpeg -v error -threads 1 -i " + Quoted(file) +
                                                " -f rawvideo -pix_fmt " + pixel_format + " $OUT");
  const std::vector<std::byte> bytes = ReadBytes(raw);
  std::vector<std::vector<std::byte>> pictures;
  // Raw video has no headers between pictures, so picture n starts at n * picture_size, which must
  // not be zero. A 320x240 yuv420p picture takes 320 * 240 * 3 / 2 = 115,200 bytes. A partial
  // picture at the end is left out here and reported by the check below.
  for (size_t at = 0; at + picture_size <= bytes.size(); at += picture_size) {
    pictures.emplace_back(bytes.begin() + at, bytes.begin() + at + picture_size);
  }
  EXPECT_EQ(bytes.size() % picture_size, 0u);
  return pictures;
}

std::vector<REFERENCE_TIME> FfprobePictureTimes(const std::filesystem::path& file) {
  std::istringstream lines(LinuxOutput(
      "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp -of csv=p=0 " +
      Quoted(file)));
  std::vector<REFERENCE_TIME> times;
  // Matroska counts milliseconds.
  for (std::string line; std::getline(lines, line);) {
    // Lines that do not start with a digit, such as N/A, add no entry.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      // A millisecond is 10,000 units of 100 ns, so 40 becomes 400,000. std::stoll stops at the
      // first character after the digits, such as a trailing comma.
      times.push_back(std::stoll(line) * 10'000);
    }
  }
  return times;
}

std::filesystem::path H264Clip(const std::string& name, const std::string& size,
                               const std::string& x264_options, int seconds) {
  // The x264 options go into the command unquoted, so one string can carry several of them.
  return Fixture(name + ".mkv", "ffmpeg -v error -f lavfi -i testsrc2=size=" + size +
                                    ":rate=25:d=" + std::to_string(seconds) +
                                    " -c:v libx264 -pix_fmt yuv420p " + x264_options +
                                    " -cues_to_front 1 $OUT");
}

}  // namespace tarvo::test
