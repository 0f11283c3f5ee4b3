#include "host/media/media_files.h"

#include <cstddef>
#include <cstdint>
#include <random>

#include "support/rig.h"

namespace tarvo::test {
namespace {

// One second at 1000 Hz and half of full scale. The tests of coded WAVE files measure the level at
// this very frequency.
const std::string kTone = "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)':c=stereo:d=1\"";
const std::string kMonoTone = "-f lavfi -i \"aevalsrc='0.5*sin(2*PI*700*t)':c=mono:d=1\"";

// Writes bits from the most significant on, as MPEG audio is laid out.
class BitWriter {
 public:
  // Takes the lowest `bits` bits of `value`, highest first: Put(5, 3) on an empty writer leaves
  // the byte 0xA0.
  void Put(uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      // A new byte is added just when the last one is full, so back() is valid even for the first
      // bit.
      if (used_ % 8 == 0) bytes_.push_back(std::byte{0});
      if ((value >> bit) & 1) bytes_.back() |= std::byte(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Pads with zero bits to `size` bytes.
  std::vector<std::byte> Take(size_t size) {
    // A `size` below what was written would cut bits off, so it must cover them.
    bytes_.resize(size);
    used_ = 0;
    return std::move(bytes_);
  }

 private:
  std::vector<std::byte> bytes_;
  size_t used_ = 0;
};

// The fields must follow in this order: header, allocations, scale factors, samples. They take 32
// + 256 + 120 + 1440 = 1848 bits, or 231 bytes, and zero bits fill the rest of the frame.
std::vector<std::byte> MakeLayerOneFrame(bool padded, std::minstd_rand& random) {
  constexpr int kSubbands = 32;
  constexpr int kCodedSubbands = 10;
  constexpr int kAllocation = 5;     // 6 bits for each sample.
  constexpr int kBitrateIndex = 12;  // 384 kbit/s.
  BitWriter out;
  out.Put(0xFFFF, 16);                                         // Sync, MPEG-1, layer I, no CRC.
  out.Put(kBitrateIndex << 4 | 0 << 2 | (padded ? 2 : 0), 8);  // 44.1 kHz.
  out.Put(0, 8);                                               // Stereo.
  for (int subband = 0; subband < kSubbands; ++subband) {
    for (int channel = 0; channel < 2; ++channel)
      out.Put(subband < kCodedSubbands ? kAllocation : 0, 4);
  }
  // A factor is written for each coded subband of each channel. Higher indexes are quieter: 12
  // scales by 0.125, 30 by about 0.002.
  std::uniform_int_distribution<uint32_t> scale_factor(12, 30);
  for (int i = 0; i < kCodedSubbands * 2; ++i) out.Put(scale_factor(random), 6);
  std::uniform_int_distribution<uint32_t> sample(0, 62);  // All ones is forbidden.
  for (int i = 0; i < 12 * kCodedSubbands * 2; ++i) out.Put(sample(random), kAllocation + 1);
  return out.Take((12 * 384000 / 44100 + (padded ? 1 : 0)) * 4);
}

}  // namespace

std::vector<MediaFile> MpegFiles() {
  const auto ffmpeg = [](const std::string& name, const std::string& input,
                         const std::string& options) {
    return MediaFile{name, Fixture(name, "ffmpeg -v error " + input + " " + options + " $OUT")};
  };
  // The bad-files tests take entry 0 as an MP3 that starts with an ID3v2 tag, so it has to stay
  // first.
  return {
      ffmpeg("mpeg1-l3-cbr-id3.mp3", kTone, "-c:a libmp3lame -b:a 128k"),
      ffmpeg("mpeg1-l3-vbr.mp3", kTone, "-c:a libmp3lame -q:a 4"),
      ffmpeg("mpeg1-l3-mono.mp3", kMonoTone, "-ar 32000 -c:a libmp3lame -b:a 64k"),
      ffmpeg("mpeg1-l2.mp2", kTone, "-c:a mp2 -b:a 192k"),
      ffmpeg("mpeg2-l2.mp2", kTone, "-ar 24000 -c:a mp2 -b:a 96k"),
      ffmpeg("mpeg2-l3-vbr.mp3", kTone, "-ar 22050 -c:a libmp3lame -q:a 5"),
      ffmpeg("mpeg25-l3.mp3", kMonoTone, "-ar 8000 -c:a libmp3lame -b:a 16k"),
      ffmpeg("mpeg25-l3-stereo.mp3", kTone, "-ar 11025 -c:a libmp3lame -b:a 32k"),
      {"junk-and-ape.mp3", JunkyMp3File()},
      {"mpeg1-l1.mp1", LayerOneFile()},
  };
}

std::filesystem::path JunkyMp3File() {
  // At 48 kHz and 128 kbit/s every frame is 384 bytes, so frame 10 starts at byte 3840.
  const std::filesystem::path frames =
      Fixture("bare-48k.mp3",
              "ffmpeg -v error " + kTone +
                  " -ar 48000 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 $OUT");
  // printf repeats its format for each of the 25 arguments, and `%.0s` prints none of their
  // characters, which makes 25 * 4 = 100 bytes.
  const std::string junk = "printf 'pad.%.0s' $(seq 25)";  // No byte of it looks like a sync.
  const std::string ape_footer =
      "printf 'APETAGEX\\xd0\\x07\\x00\\x00\\x20\\x00\\x00\\x00"
      "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'";
  // `head` takes frames 0 to 9. `tail` counts bytes from 1, so +3841 goes on at offset 3840 and no
  // byte is lost or doubled.
  return Fixture("junk-and-ape.mp3", "{ " + junk + "; head -c 3840 " + Quoted(frames) + "; " +
                                         junk + "; tail -c +3841 " + Quoted(frames) + "; " +
                                         ape_footer + "; } > $OUT");
}

std::filesystem::path LayerOneFile() {
  // One engine with a fixed seed serves all frames, so they differ from each other but come out
  // alike on each run.
  std::minstd_rand random(1);
  std::vector<std::byte> bytes;
  // A frame has 384 samples, so 115 of them last 44160 / 44100, or about one second.
  for (int frame = 0; frame < 115; ++frame) {
    const std::vector<std::byte> coded = MakeLayerOneFrame(frame % 2 == 1, random);
    bytes.insert(bytes.end(), coded.begin(), coded.end());
  }
  return WriteBytes(TempDir() / "mpeg1-l1.mp1", bytes);
}

std::vector<MediaFile> PcmWaveFiles() {
  const auto sox = [](const std::string& name, const std::string& format) {
    return MediaFile{name,
                     Fixture(name, "sox -n " + format + " $OUT synth 1.013 sine 440 gain -3")};
  };
  // The bad-files tests use entry 1 as their good file and expect 44.1 kHz and 1.013 s of it.
  return {sox("pcm8-mono.wav", "-r 22050 -c 1 -b 8"),
          sox("pcm16-stereo.wav", "-r 44100 -c 2 -b 16"),
          sox("pcm24-stereo.wav", "-r 48000 -c 2 -b 24")};
}

std::vector<MediaFile> CodedWaveFiles() {
  const auto ffmpeg = [](const std::string& name, const std::string& options) {
    return MediaFile{name, Fixture(name, "ffmpeg -v error " + kTone + " " + options + " $OUT")};
  };
  return {ffmpeg("float.wav", "-c:a pcm_f32le"),
          ffmpeg("alaw.wav", "-ar 8000 -c:a pcm_alaw"),
          ffmpeg("mulaw.wav", "-ar 8000 -c:a pcm_mulaw"),
          ffmpeg("adpcm-ms.wav", "-c:a adpcm_ms"),
          ffmpeg("adpcm-ima.wav", "-c:a adpcm_ima_wav"),
          ffmpeg("gsm.wav", "-ar 8000 -ac 1 -c:a libgsm_ms")};
}

}  // namespace tarvo::test
