// The response of the DSD-to-PCM conversion as a host gets it from the offline decoder, measured
// by numpy: the level of a tone in the DSD bits beside the level that comes out where it lands.

#include <gmock/gmock.h>

#include <cstdio>
#include <sstream>

#include "base/com_ptr.h"
#include "support/dsd/dsd_audio.h"
#include "support/library.h"
#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/decoder_ex.h"
#include "trplayer/exports.h"

namespace tarvo::test {
namespace {

// Reads the DSD bits (raw, most significant first) and the PCM (16-bit mono at 44.1 kHz), and
// prints, for each FREQUENCY:LANDS given, the level of the PCM at LANDS less that of the bits at
// FREQUENCY, in dB. Both are taken away from the ends, through a Kaiser window whose sidelobes are
// far below what is measured.
constexpr char kMeasure[] = R"(
import sys
import numpy as np
bits = np.unpackbits(np.fromfile(sys.argv[1], dtype=np.uint8)).astype(np.float64) * 2 - 1
rate = float(sys.argv[2])
pcm = np.fromfile(sys.argv[3], dtype="<i2").astype(np.float64) / 32768

def level(x, frequency, rate):
    x = x[len(x) // 10 : len(x) - len(x) // 10]
    window = np.kaiser(len(x), 20)
    turns = np.exp(-2j * np.pi * frequency / rate * np.arange(len(x)))
    return 2 * abs(np.dot(x * window, turns)) / window.sum()

for pair in sys.argv[4:]:
    frequency, lands = map(float, pair.split(":"))
    print(20 * np.log10(level(pcm, lands, 44100) / level(bits, frequency, rate)))
)";

std::string DecodeToEnd(const std::filesystem::path& file) {
  base::ComPtr<IDecoderEx> decoder;
  EXPECT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
  EXPECT_TRUE(decoder->Open(file.c_str()));
  std::string all, buffer(65536, '\0');
  for (int32_t read = 0; (read = decoder->Read(buffer.data(), 65536)) > 0;)
    all.append(buffer, 0, read);
  return all;
}

// The level in dB at which `tones` of DSD64 come out of the decoder at `lands`, relative to the
// level of the tone of `tones[i]` in the bits, as numpy measures it.
double MeasuredGain(const std::vector<Tone>& tones, size_t i, double lands) {
  static const auto script = WriteText(TempDir() / "measure.py", kMeasure);
  const DsdAudio audio = ModulateTones(kDsd64, 0.5, tones);
  const std::string name = std::to_string(static_cast<int>(tones[i].frequency));
  const auto bits = WriteBytes(TempDir() / (name + ".dsd"), std::as_bytes(std::span(audio.bytes)));
  const std::string pcm =
      DecodeToEnd(WriteBytes(TempDir() / (name + ".dsf"), MakeDsf(audio, true)));
  EXPECT_NEAR(pcm.size(), 0.5 * 44100 * 2, 100);
  const auto pcm_file = WriteText(TempDir() / (name + ".pcm"), pcm);
  char pair[64];
  std::snprintf(pair, sizeof pair, "%.1f:%.1f", tones[i].frequency, lands);
  return std::stod(LinuxOutput("/usr/bin/python3 " + Quoted(script) + " " + Quoted(bits) + " " +
                               std::to_string(kDsd64) + " " + Quoted(pcm_file) + " " + pair));
}

TEST(DsdResponseTest, FlatToTwentyKilohertzAndWhatFoldsIntoItFarDown) {
  double lowest = 1e9, highest = -1e9;
  for (const double frequency : {50.0, 1000.0, 5000.0, 10000.0, 15000.0, 19000.0, 20000.0}) {
    const double gain = MeasuredGain({{frequency, 0.5}}, 0, frequency);
    std::printf("%.0f Hz: %+.5f dB\n", frequency, gain);
    lowest = std::min(lowest, gain);
    highest = std::max(highest, gain);
  }
  EXPECT_LE(highest - lowest, 0.01);
  // The converter's scale: 0.996 of full scale.
  EXPECT_NEAR(lowest, -0.035, 0.02);

  // Frequencies that fold into the audio band at 44.1 kHz, each beside a tone at 997 Hz that keeps
  // the 16-bit output busy, so that what folds shows far below its last bit.
  struct Folded {
    double frequency;
    double lands;
  };
  for (const Folded folded : std::vector<Folded>{{24'500, 19'600},
                                                 {31'000, 13'100},
                                                 {46'600, 2'500},
                                                 {70'000, 18'200},
                                                 {120'000, 12'300},
                                                 {160'000, 16'400},
                                                 {181'400, 5'000},
                                                 {357'800, 5'000}}) {
    const double gain = MeasuredGain({{997, 0.25}, {folded.frequency, 0.25}}, 1, folded.lands);
    std::printf("%.0f Hz, landing at %.0f Hz: %.1f dB\n", folded.frequency, folded.lands, gain);
    EXPECT_LE(gain, -100) << folded.frequency;
  }
}

}  // namespace
}  // namespace tarvo::test
