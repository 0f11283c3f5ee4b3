// A recording fed as the microphone monitor and the player feed it, judged by ffmpeg's decoding of
// the file. The M4A encoder needs the companion library, so these write WAVE.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "encoders/encoder.h"
#include "karaoke/mix_control.h"
#include "support/rig.h"
#include "support/sound.h"

namespace tarvo::test {
namespace {

// Two sine tones stand in for the singer and the song, go into a MixControl in 10 ms blocks, and
// are then measured in the WAVE file it leaves behind. The fixture holds the recorder, both tone
// sources and a running clock, so a second Feed goes on where the first ended. The recorder is let
// go before its file is decoded. As the tones differ in pitch, the level of each can be read out
// of the mix separately.
constexpr double kVoiceHertz = 660;
constexpr double kAccompanimentHertz = 440;
constexpr double kAmplitude = 0.4;

// A tone that goes on from one block to the next.
class ToneSource {
 public:
  ToneSource(double hertz, int rate, double amplitude = kAmplitude)
      : hertz_(hertz), rate_(rate), amplitude_(amplitude) {}

  // The phase comes from the running frame count, so blocks join without a click. Both channels
  // get the same sample, and an amplitude of 1 peaks at 32767, which still fits 16 bits.
  std::vector<int16_t> Next(int frames) {
    std::vector<int16_t> block;
    for (int i = 0; i < frames; ++i, ++frame_) {
      const auto sample = static_cast<int16_t>(std::lround(
          32767 * amplitude_ * std::sin(2 * std::numbers::pi * hertz_ * frame_ / rate_)));
      block.insert(block.end(), {sample, sample});
    }
    return block;
  }

 private:
  double hertz_;
  int rate_;
  double amplitude_;
  long long frame_ = 0;
};

class MixControlTest : public testing::Test {
 protected:
  // In blocks of 10 ms, as the monitor delivers them: the voice at its 32000 Hz after the
  // accompaniment at 48000 Hz, each sung while the other was heard.
  void Feed(double seconds) {
    // Times are in units of 100 ns: 480 frames at 48000 Hz and 320 at 32000 Hz both last 10 ms, or
    // 100,000 units. A failed ASSERT leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    for (int block = 0; block < std::lround(seconds * 100); ++block, time_ += 100'000) {
      const auto accompaniment = accompaniment_.Next(480);
      ASSERT_TRUE(mixer_->OnBranchData(accompaniment.data(), 480, 2, 2, 48000, time_));
      const auto voice = voice_.Next(320);
      ASSERT_EQ(mixer_->OnRecordData(voice.data(), 320, 2, 2, 32000, time_), 0);
    }
  }

  // Ends the recording and decodes its file.
  Sound Finish() {
    // This drops the fixture's hold on the recorder, so a test cannot feed it afterwards.
    mixer_.reset();
    return Sound::Decode(path_);
  }

  const std::filesystem::path path_ = TempDir() / "mix.wav";
  // Built from path_, which must therefore stay declared above it. Create can return an empty
  // pointer, so tests check it before use.
  std::shared_ptr<MixControl> mixer_ = MixControl::Create(path_.wstring(), kWaveEncoderType);
  ToneSource voice_{kVoiceHertz, 32000};
  ToneSource accompaniment_{kAccompanimentHertz, 48000};
  int64_t time_ = 1'000'000'000;
};

TEST_F(MixControlTest, MixesWithoutDistortionAndKeepsALoudSumInRange) {
  struct Case {
    double voice, accompaniment, worst_decibels;
  };
  // The first pair peaks at 0.7 of full scale and fits as it is; the second can reach twice full
  // scale and has to be turned down, so more distortion is allowed.
  for (const Case& c : {Case{0.4, 0.3, -60}, Case{1, 1, -40}}) {
    SCOPED_TRACE(c.voice);
    const std::filesystem::path path = TempDir() / "loud.wav";
    mixer_ = MixControl::Create(path.wstring(), kWaveEncoderType);
    ASSERT_TRUE(mixer_);
    voice_ = ToneSource(kVoiceHertz, 32000, c.voice);
    accompaniment_ = ToneSource(kAccompanimentHertz, 48000, c.accompaniment);
    ASSERT_NO_FATAL_FAILURE(Feed(3));
    mixer_.reset();
    const double tones[] = {kVoiceHertz, kAccompanimentHertz};
    // The stretch from 1.2 s leaves out the fade-in of the first second, whose changing level
    // would count as distortion.
    const double decibels = ThdPlusNoiseDecibels(path, tones, 1.2, 2.9);
    RecordProperty(c.voice == 1 ? "thd_n_full_scale_db" : "thd_n_db", std::to_string(decibels));
    EXPECT_LT(decibels, c.worst_decibels);
    EXPECT_LE(Sound::Decode(path).Peak(), 1.0);
  }
}

TEST_F(MixControlTest, MixesBothAt44100HertzFadingInOverTheFirstSecond) {
  ASSERT_TRUE(mixer_);
  mixer_->SetVolume(50);
  ASSERT_NO_FATAL_FAILURE(Feed(3));
  const Sound file = Finish();

  // Neither source has this rate, so both must have been converted.
  EXPECT_EQ(file.rate, 44100);
  EXPECT_EQ(file.channels, 2);
  EXPECT_NEAR(file.seconds(), 3, 0.05);
  const Sound settled = file.Slice(1.1, 2.9);
  EXPECT_NEAR(settled.ToneLevel(kVoiceHertz), kAmplitude, 0.02);
  // The accompaniment follows the volume curve: (10^0.5 - 1) / 9 at 50 percent.
  EXPECT_NEAR(settled.ToneLevel(kAccompanimentHertz), kAmplitude * 0.2403, 0.02);

  // A linear fade would give about 0.15 and 0.55 of the settled level in the two stretches, well
  // inside both limits of 0.8.
  EXPECT_EQ(file.samples.front(), 0);
  const double early = file.Slice(0.05, 0.25).ToneLevel(kVoiceHertz);
  const double middle = file.Slice(0.45, 0.65).ToneLevel(kVoiceHertz);
  EXPECT_LT(early, middle * 0.8);
  EXPECT_LT(middle, settled.ToneLevel(kVoiceHertz) * 0.8);
}

TEST_F(MixControlTest, ANewStreamStartsTheFileAgainWithoutAnotherFade) {
  ASSERT_TRUE(mixer_);
  mixer_->SetVolume(50);
  ASSERT_NO_FATAL_FAILURE(Feed(2));
  mixer_->OnNewStream();
  ASSERT_NO_FATAL_FAILURE(Feed(1.5));
  const Sound file = Finish();

  // Only what was fed after the new stream remains: 1.5 s, not 3.5 s. The volume of 50 percent
  // still holds.
  EXPECT_NEAR(file.seconds(), 1.5, 0.05);
  const Sound start = file.Slice(0.05, 0.5);
  EXPECT_NEAR(start.ToneLevel(kVoiceHertz), kAmplitude, 0.02);
  EXPECT_NEAR(start.ToneLevel(kAccompanimentHertz), kAmplitude * 0.2403, 0.02);
}

TEST_F(MixControlTest, RefusesBlocksOfOtherFormatsAndAfterItsEnd) {
  ASSERT_TRUE(mixer_);
  const std::vector<int16_t> block(2 * 441);
  struct Case {
    const void* pcm;
    int frames;
    uint8_t bytes_per_sample, channels;
    unsigned rate;
    bool played_sound_may_have_it;  // The player's sound comes in any integer format.
  };
  for (const Case& bad :
       {Case{nullptr, 441, 2, 2, 44100, false}, Case{block.data(), 0, 2, 2, 44100, false},
        Case{block.data(), 441, 1, 2, 44100, true}, Case{block.data(), 441, 2, 1, 44100, true},
        Case{block.data(), 441, 5, 2, 44100, false}, Case{block.data(), 441, 2, 0, 44100, false},
        Case{block.data(), 441, 2, 2, 0, false}}) {
    EXPECT_EQ(
        mixer_->OnRecordData(bad.pcm, bad.frames, bad.bytes_per_sample, bad.channels, bad.rate, 0),
        -1);
    // An accepted block returns true here, while the voice's side returns 0 for success.
    EXPECT_EQ(
        mixer_->OnBranchData(bad.pcm, bad.frames, bad.bytes_per_sample, bad.channels, bad.rate, 0),
        bad.played_sound_may_have_it);
  }
  // Both blocks below have a good format, so only the closing can be why they are refused.
  mixer_->Close();
  EXPECT_EQ(mixer_->OnRecordData(block.data(), 441, 2, 2, 44100, 0), -1);
  EXPECT_FALSE(mixer_->OnBranchData(block.data(), 441, 2, 2, 44100, 0));
  // Nothing reached the file, which is complete.
  EXPECT_EQ(Finish().frames(), 0u);
}

TEST(MixControl, IsNotMadeForAFileThatCannotBeWritten) {
  EXPECT_FALSE(MixControl::Create((TempDir() / "missing" / "mix.wav").wstring(), kWaveEncoderType));
}

}  // namespace
}  // namespace tarvo::test
