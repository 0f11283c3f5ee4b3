// The offline decoder as a host drives it through export 2, opening a file and reading its PCM to
// the end: the time that takes beside ffmpeg decoding the same file, and the memory it holds.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "bench/measures.h"
#include "bench/table.h"
#include "support/dsd/dsd_audio.h"
#include "support/dsd/dst_encoder.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/decoder_ex.h"
#include "trplayer/exports.h"

namespace tarvo::bench {
namespace {

constexpr int kLong = 300;
constexpr int kShort = 10;
constexpr int kRuns = 3;
// What a host reads at a time: 64 KiB, about 0.37 s of 16-bit stereo at 44.1 kHz.
constexpr int32_t kReadBytes = 65536;
// The working set is looked at every this many reads while it is watched.
constexpr int kReadsPerLook = 8;

struct Decoded {
  double seconds = 0;  // From Open to the end of the last Read.
  int64_t bytes = 0;
  double largest_megabytes = 0;  // Of the working set, when it was watched.
};

// Opens `file` in a new decoder and reads it to its end. Checks that all of it came out.
Decoded DecodeWhole(const std::filesystem::path& file, int length_seconds, bool watch_memory) {
  base::ComPtr<IDecoderEx> decoder;
  if (kCreateDecoderEx.From(test::PlayerLibrary())(&decoder) != S_OK || !decoder) {
    throw std::runtime_error("cannot make a decoder");
  }
  std::vector<char> buffer(kReadBytes);
  Decoded decoded;
  const auto start = std::chrono::steady_clock::now();
  if (!decoder->Open(file.c_str())) throw std::runtime_error("cannot open " + file.string());
  for (int reads = 1;; ++reads) {
    const int32_t read = decoder->Read(buffer.data(), kReadBytes);
    if (read < 0) throw std::runtime_error("Read failed in " + file.string());
    decoded.bytes += read;
    if (watch_memory && reads % kReadsPerLook == 0) {
      decoded.largest_megabytes = std::max(decoded.largest_megabytes, WorkingSetMegabytes());
    }
    if (read < kReadBytes) break;
  }
  decoded.seconds = SecondsSince(start);
  if (watch_memory) {
    decoded.largest_megabytes = std::max(decoded.largest_megabytes, WorkingSetMegabytes());
  }

  DecoderExFormat format{};
  decoder->GetFormat(&format);
  const double frame_bytes = format.channels * format.bits_per_sample / 8.0;
  const double expected = static_cast<double>(length_seconds) * format.sample_rate * frame_bytes;
  // Encoders pad the ends by a few thousand frames at most.
  if (frame_bytes == 0 || std::abs(static_cast<double>(decoded.bytes) - expected) >
                              0.1 * format.sample_rate * frame_bytes) {
    throw std::runtime_error(file.string() + " gave " + std::to_string(decoded.bytes) +
                             " bytes of PCM, not about " + std::to_string(expected));
  }
  return decoded;
}

// Our best time on `file`.
double OurSeconds(const std::filesystem::path& file) {
  // The first decoder also loads what every later one uses.
  DecodeWhole(file, kLong, false);
  double ours = 1e9;
  for (int i = 0; i < kRuns; ++i) ours = std::min(ours, DecodeWhole(file, kLong, false).seconds);
  return ours;
}

Row TimeRow(const std::string& kind, double ours, const std::string& peer_command,
            const std::string& peer_name, const std::filesystem::path& file) {
  const double peer =
      BestLinuxSeconds(peer_command + " " + test::Quoted(file) + " -f null -", kRuns);
  const std::string name =
      peer_name == "ffmpeg" ? "decode 5-minute " + kind : "decode 5-min " + kind + " (libvorbis)";
  return Row{name,
             "time from IDecoderEx::Open to the end of the last Read of a 5-minute " + kind +
                 " by a host reading " + std::to_string(kReadBytes) +
                 " bytes at a time, best of 3, after a first decoding of it; peer: " +
                 peer_command + " FILE -f null -, best of 3",
             ours,
             peer,
             "s",
             peer_name,
             "ours <= 1.5 x peer",
             ours <= 1.5 * peer};
}

Row MemoryRow(const std::string& kind, std::filesystem::path (*make)(int)) {
  const std::filesystem::path short_one = make(kShort), long_one = make(kLong);
  DecodeWhole(short_one, kShort, false);
  const double peer = DecodeWhole(short_one, kShort, true).largest_megabytes;
  const double ours = DecodeWhole(long_one, kLong, true).largest_megabytes;
  return Row{"memory decoding 5-min " + kind,
             "largest working set of the benchmark's process, looked at every " +
                 std::to_string(kReadsPerLook) + " reads of " + std::to_string(kReadBytes) +
                 " bytes while decoding a 5-minute " + kind +
                 " to its end; peer: the same for a 10-second one, before it in the same process",
             ours,
             peer,
             "MB",
             "10-second file",
             "ours <= peer + 16 MB",
             ours <= peer + 16};
}

const std::string kFfmpeg = "ffmpeg -loglevel error -i";
// The same library as ours, in place of ffmpeg's own decoder.
const std::string kFfmpegLibvorbis = "ffmpeg -loglevel error -c:a libvorbis -i";

constexpr int kDsdSeconds = 60;
constexpr int kDsdRuns = 5;

// 60 s of stereo DSD64 in one kind of file, and one frame of 1/75 s of the same kind, on which
// ffmpeg does little but start.
struct DsdFile {
  std::string kind;
  std::filesystem::path whole;
  std::filesystem::path one_frame;
  double target;  // Of ours, in times the peer.
};

std::vector<DsdFile> DsdFiles() {
  const test::DsdAudio audio = test::ModulateTone(test::kDsd64, 2, kDsdSeconds, 1000, 0.5);
  const test::DsdAudio frame = test::ModulateTone(test::kDsd64, 2, 1.0 / 75, 1000, 0.5);
  const auto write = [](const std::string& name, const std::vector<std::byte>& bytes) {
    return test::WriteBytes(test::TempDir() / name, bytes);
  };
  return {
      {"DSF", write("bench.dsf", test::MakeDsf(audio, true)),
       write("frame.dsf", test::MakeDsf(frame, true)), 1},
      {"DSDIFF", write("bench.dff", test::MakeDsdiff(audio)),
       write("frame.dff", test::MakeDsdiff(frame)), 1},
      // Our decoder decodes eight frames at a time.
      {"DST DSDIFF",
       write("bench-dst.dff", test::MakeDsdiff(audio, {.dst_frames = test::EncodeDst(audio)})),
       write("frame-dst.dff", test::MakeDsdiff(frame, {.dst_frames = test::EncodeDst(frame)})),
       0.5},
  };
}

std::string FfmpegToPcm(const std::filesystem::path& file) {
  return "ffmpeg -loglevel error -i " + test::Quoted(file) + " -ar 44100 -f s16le -";
}

Row DsdRow(const DsdFile& file) {
  DecodeWhole(file.whole, kDsdSeconds, false);
  // Taken in turns, so that both sides see the same load.
  double ours = 1e9, peer = 1e9, start_up = 1e9;
  for (int i = 0; i < kDsdRuns; ++i) {
    ours = std::min(ours, DecodeWhole(file.whole, kDsdSeconds, false).seconds);
    peer = std::min(peer, BestLinuxSeconds(FfmpegToPcm(file.whole), 1));
    start_up = std::min(start_up, BestLinuxSeconds(FfmpegToPcm(file.one_frame), 1));
  }
  peer -= start_up;
  char start_up_text[32];
  std::snprintf(start_up_text, sizeof start_up_text, "%.3f s", start_up);
  const std::string limit =
      file.target == 1 ? "peer" : std::to_string(file.target).substr(0, 4) + " x peer";
  return Row{"decode 1-minute " + file.kind,
             "time from IDecoderEx::Open to the end of the last Read of 60 s of stereo DSD64 as " +
                 file.kind + " (16-bit PCM at 44.1 kHz), best of " + std::to_string(kDsdRuns) +
                 ", after a first decoding of it; peer: ffmpeg -i FILE -ar 44100 -f s16le - to "
                 "/dev/null, best of " +
                 std::to_string(kDsdRuns) + ", less its start-up (" + start_up_text +
                 "): the best of the same command on one 1/75 s frame of the same kind of file, "
                 "timed in turn with each run",
             ours,
             peer,
             "s",
             "ffmpeg",
             "ours <= " + limit,
             ours <= file.target * peer};
}

}  // namespace

BENCHMARK(decoder_ex_dsd) {
  std::vector<Row> rows;
  for (const DsdFile& file : DsdFiles()) rows.push_back(DsdRow(file));
  return rows;
}

BENCHMARK(decoder_ex_mp3) {
  const std::filesystem::path file = NoiseMp3(kLong);
  return {TimeRow("MP3", OurSeconds(file), kFfmpeg, "ffmpeg", file), MemoryRow("MP3", NoiseMp3)};
}

BENCHMARK(decoder_ex_vorbis) {
  const std::filesystem::path file = NoiseVorbisMka(kLong);
  const double ours = OurSeconds(file);
  return {TimeRow("Vorbis MKA", ours, kFfmpeg, "ffmpeg", file),
          TimeRow("Vorbis MKA", ours, kFfmpegLibvorbis, "ffmpeg+libvorbis", file),
          MemoryRow("Vorbis MKA", NoiseVorbisMka)};
}

}  // namespace tarvo::bench
