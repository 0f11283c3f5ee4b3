// What the tests of the offline objects share: the files that they decode, each made by a tool
// that is not ours, what those tools decode them to, and the objects through the DLL's exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "trplayer/audio_analysis.h"
#include "trplayer/decoder_ex.h"

namespace tarvo::test {

// Integer PCM WAVE at 44.1 kHz of noise, so that any piece of it is found at one place only.
std::filesystem::path NoiseWave(int bits, int channels, double seconds = 3);

// A stereo layer III file of a 1 kHz tone.
std::filesystem::path ToneMp3();

// 16-bit PCM WAVE at 44.1 kHz of `frames` frames: a sine of amplitude 0.5 at each of `hertz`, one
// per channel, where 0 Hz stands for a constant quarter of full scale.
std::filesystem::path ToneWave(const std::vector<double>& hertz, int64_t frames);

// The interleaved samples that `sox` reads from a file; `remix` keeps the channels given.
std::string SoxRaw(const std::filesystem::path& file, const std::string& remix = "");

// `mpg123`'s 16-bit samples, gapless: without the encoder's delay and padding.
std::vector<int16_t> Mpg123Samples(const std::filesystem::path& file,
                                   const std::string& options = "");

base::ComPtr<IDecoderEx> NewDecoder();
base::ComPtr<IAudioInformationExtracter> NewExtracter();
base::ComPtr<IReplayGainCalc> NewReplayGainCalc();

// Reads in pieces of `chunk` bytes until a read comes back short; fails the test on an error.
std::string ReadToEnd(IDecoderEx* decoder, int32_t chunk = 65536);

}  // namespace tarvo::test
