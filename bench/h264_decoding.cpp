// The H.264 decoder's own work on 1080p: decoding each picture and converting it into an NV12
// buffer, beside ffmpeg decoding the same file into NV12 on one thread.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "bench/measures.h"
#include "bench/table.h"
#include "demux/matroska/matroska_container.h"
#include "sources/media_source.h"
#include "sources/memory_stream.h"
#include "support/rig.h"
#include "video/h264_codec.h"
#include "video/picture_converter.h"

namespace tarvo::bench {
namespace {

constexpr int kRuns = 3;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Holds the demuxed track in memory, so that reading the file stays out of the timed part.
// packets[i] and starts[i] belong together; ReadVideo appends to both in one step.
struct Stream {
  MediaType type;
  std::vector<std::vector<std::byte>> packets;
  std::vector<int64_t> starts;
};

// The first track must be the video one: its first media type and its packets are taken as they
// come. This holds for the fixture, which is made from a picture source alone.
Stream ReadVideo(const std::vector<std::byte>& bytes) {
  const auto source = MakeCom<MediaSource>();
  source->pin().AttachStream(CreateMemoryStream(bytes));
  const auto container = CreateMatroskaContainer({}, ComPtr<IAsyncReader>(&source->pin()));
  TrackList tracks;
  if (!container->Open() || !container->GetTracks(tracks) || tracks.empty() ||
      tracks[0]->media_types.empty()) {
    throw std::runtime_error("cannot read the 1080p file");
  }
  Stream stream{tracks[0]->media_types.front()};
  while (true) {
    PacketList packets;
    if (!container->TakePackets(packets) || packets.empty()) break;
    for (const MediaPacketPtr& packet : packets) {
      stream.packets.push_back(packet->data);
      stream.starts.push_back(packet->start);
    }
  }
  return stream;
}

// Seconds for all pictures; checks that each came out.
double DecodeAll(const Stream& stream) {
  const BufferGeometry geometry{OutputLayout::kNv12, kWidth, kHeight, kWidth};
  // One buffer, allocated before the clock starts and overwritten by each picture.
  std::vector<std::byte> buffer(BufferSizeOf(geometry));
  const auto start = std::chrono::steady_clock::now();
  // Opening the codec is timed too, as the peer's time includes ffmpeg's own start.
  const std::unique_ptr<H264Codec> codec = H264Codec::Open(stream.type);
  if (!codec) throw std::runtime_error("cannot open the codec");
  PictureConverter converter;
  size_t pictures = 0;
  const auto take = [&] {
    // A packet may yield no picture yet, or several at once, because B-frames are decoded out of
    // display order. Hence the loop until Receive gives null.
    while (const AVFrame* picture = codec->Receive()) {
      if (!converter.Convert(*picture, geometry, buffer)) throw std::runtime_error("no conversion");
      ++pictures;
    }
  };
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    codec->Send(stream.packets[i], stream.starts[i]);
    take();
  }
  // The decoder may still hold pictures back for reordering. Without the drain and the second
  // take() they would be missing from the count below.
  codec->Drain();
  take();
  const double seconds = SecondsSince(start);
  // Expects one picture per packet: 20 s at 25 a second make 500 of each.
  if (pictures != stream.packets.size()) throw std::runtime_error("pictures went missing");
  return seconds;
}

}  // namespace

BENCHMARK(h264_1080p) {
  const auto file =
      test::Fixture("bench-1080p.mkv",
                    "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:d=20 -c:v libx264 "
                    "-profile:v high -bf 3 -pix_fmt yuv420p -cues_to_front 1 $OUT");
  const std::vector<std::byte> bytes = test::ReadBytes(file);
  const Stream stream = ReadVideo(bytes);
  double ours = 1e9;
  // Each run opens a new codec on the same packets, so no decoder state carries over.
  for (int i = 0; i < kRuns; ++i) ours = std::min(ours, DecodeAll(stream));
  const double peer = BestLinuxSeconds(
      "ffmpeg -v error -threads 1 -i " + test::Quoted(file) + " -pix_fmt nv12 -f null -", kRuns);
  return {Row{"decode 1080p H.264 to NV12",
              "20 s of 1080p high profile with B-frames: wall time to decode and convert every "
              "picture into an NV12 buffer, best of 3; peer: ffmpeg -threads 1 -pix_fmt nv12 "
              "-f null",
              ours, peer, "s", "ffmpeg", "ours <= 1.2 x peer", ours <= 1.2 * peer}};
}

}  // namespace tarvo::bench
