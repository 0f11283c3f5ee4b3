/*
 * Makes the audio files for the offline tests with sox and ffmpeg, decodes them with sox and
 * mpg123 for comparison, and creates the player's analysis objects through its exports. The makers
 * put together a file name and a command and leave the rest to Fixture. The decoders give raw
 * samples that a test can compare directly with what the player's objects deliver.
 */
#include "host/analysis/analysis_files.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/rig.h"
#include "support/test_player.h"
#include "trplayer/exports.h"

namespace tarvo::test {

std::filesystem::path NoiseWave(int bits, int channels, double seconds) {
  std::ostringstream name;
  // Each parameter is part of the name, so that different requests do not share a file: 24 bits, 2
  // channels and 1 second give noise-24-2-1.wav.
  name << "noise-" << bits << "-" << channels << "-" << seconds << ".wav";
  std::ostringstream command;
  command << "sox -D -n -r 44100 -b " << bits << " -c " << channels << " $OUT synth " << seconds
          << " whitenoise vol 0.5";
  return Fixture(name.str(), command.str());
}

std::filesystem::path ToneMp3() {
  return Fixture("tone-analysis.mp3",
                 "ffmpeg -v error -f lavfi -i sine=frequency=1000:duration=4 -ac 2 "
                 "-c:a libmp3lame -b:a 128k $OUT");
}

std::filesystem::path ToneWave(const std::vector<double>& hertz, int64_t frames) {
  std::ostringstream name;
  std::ostringstream expressions;
  name << "tones";
  for (size_t i = 0; i < hertz.size(); ++i) {
    name << "-" << hertz[i];
    // The bar separates the channels: {440, 0} becomes 0.5*sin(2*PI*440*t)|0.25, a tone on the
    // left and a constant on the right.
    if (i > 0) expressions << "|";
    if (hertz[i] == 0) {
      expressions << "0.25";
    } else {
      expressions << "0.5*sin(2*PI*" << hertz[i] << "*t)";
    }
  }
  name << "-" << frames << ".wav";
  return Fixture(name.str(), "ffmpeg -v error -f lavfi -i \"aevalsrc='" + expressions.str() +
                                 "':s=44100\" -af atrim=end_sample=" + std::to_string(frames) +
                                 " -c:a pcm_s16le $OUT");
}

std::string SoxRaw(const std::filesystem::path& file, const std::string& remix) {
  // Raw output keeps the sample width of the file, so 24-bit audio comes as three bytes per value.
  return LinuxOutput("sox " + Quoted(file) + " -t raw -" +
                     (remix.empty() ? "" : " remix " + remix));
}

std::vector<int16_t> Mpg123Samples(const std::filesystem::path& file, const std::string& options) {
  const std::filesystem::path raw = TempDir() / "mpg123.raw";
  LinuxOutput("mpg123 -q -s " + options + " " + Quoted(file) + " > " + Quoted(raw));
  return ReadValues<int16_t>(raw);
}

base::ComPtr<IDecoderEx> NewDecoder() {
  base::ComPtr<IDecoderEx> decoder;
  EXPECT_EQ(kCreateDecoderEx.From(PlayerLibrary())(&decoder), S_OK);
  return decoder;
}

base::ComPtr<IAudioInformationExtracter> NewExtracter() {
  base::ComPtr<IAudioInformationExtracter> extracter;
  EXPECT_EQ(kCreateAudioInformationExtracter.From(PlayerLibrary())(&extracter), S_OK);
  return extracter;
}

base::ComPtr<IReplayGainCalc> NewReplayGainCalc() {
  base::ComPtr<IReplayGainCalc> calc;
  EXPECT_EQ(kCreateReplayGainCalc.From(PlayerLibrary())(&calc), S_OK);
  return calc;
}

// `chunk` must be positive. 100,000 bytes read in pieces of 65,536 give a full read and one of
// 34,464, which ends the loop; a length that is an exact multiple takes one more read, of 0 bytes.
// After an error the bytes so far are returned.
std::string ReadToEnd(IDecoderEx* decoder, int32_t chunk) {
  std::string all;
  std::string buffer(chunk, '\0');
  for (;;) {
    const int32_t read = decoder->Read(buffer.data(), chunk);
    if (read < 0) {
      ADD_FAILURE() << "Read failed after " << all.size() << " bytes";
      return all;
    }
    all.append(buffer, 0, read);
    if (read < chunk) return all;
  }
}

}  // namespace tarvo::test
