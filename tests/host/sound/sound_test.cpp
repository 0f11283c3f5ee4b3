// What the players' sound settings do to the sound that the rig's speakers hear, and the spectra
// and formats that a host sees.

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "host/player/media.h"
#include "modules/stand_in_renderer/stand_in_renderer.h"
#include "support/noise_files.h"
#include "support/recording_log.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

constexpr int kRate = 44100;
constexpr int kFftSize = 2048;
constexpr int kAccompanimentBand = 5;  // 1000 Hz.

// Stereo, `amplitude` per tone.
std::filesystem::path Tones(const std::string& name, const std::string& hertz, double seconds,
                            double amplitude) {
  std::string expression;
  for (size_t at = 0; at <= hertz.size();) {
    const size_t end = std::min(hertz.find(',', at), hertz.size());
    expression += (expression.empty() ? "" : "+") + std::to_string(amplitude) + "*sin(2*PI*" +
                  hertz.substr(at, end - at) + "*t)";
    at = end + 1;
  }
  return Fixture(name, "ffmpeg -f lavfi -i \"aevalsrc='" + expression +
                           "':c=stereo:s=44100:d=" + std::to_string(seconds) + "\" $OUT");
}

// The level of a tone in the latest 0.3 s, in one channel or in both.
double LevelOf(const Sound& heard, double hertz, int channel = -1) {
  const Sound last = heard.Last(0.3);
  return (channel < 0 ? last : last.Channel(channel)).ToneLevel(hertz);
}

// The frequency of the strongest bin: magnitude m stands for (m + 1) x rate / 2048.
double PeakHertz(const std::vector<float>& magnitudes) {
  if (magnitudes.empty()) return 0;
  const auto peak = std::ranges::max_element(magnitudes) - magnitudes.begin();
  return (peak + 1.0) * kRate / kFftSize;
}

float MagnitudeAt(const std::vector<float>& magnitudes, double hertz) {
  const int bin = static_cast<int>(std::lround(hertz * kFftSize / kRate)) - 1;
  return *std::max_element(magnitudes.begin() + bin - 1, magnitudes.begin() + bin + 2);
}

bool IsSpectrumOf(const PlayerEvent& event, double hertz) {
  return event.kind == kSpectrum && event.magnitudes.size() == kFftSize / 2 &&
         std::abs(PeakHertz(event.magnitudes) - hertz) < double{kRate} / kFftSize;
}

class SoundTest : public testing::TestWithParam<Generation> {
 protected:
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(SoundTest);

TEST_P(SoundTest, RealTimeTheSpeakerHearsAllOfTheSoundWithoutGaps) {
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    Listener speaker;
    player_.Open(ToneFile(format, 3));
    ASSERT_TRUE(player_.PlayWhenOpened());
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));
    ASSERT_TRUE(speaker.WaitForSilence());
    const Sound heard = speaker.Heard().Trimmed(0.01);
    // All of it to the frame, the last of the sound too, which the sound server still holds when
    // the renderer reports the end; and nothing between but what the way to the speaker may put in.
    EXPECT_NEAR(heard.seconds() - heard.SilentSeconds(0.01, 0.001), 3, 0.001);
    EXPECT_LT(heard.LongestSilence(0.01), kLongestDropout);
    EXPECT_NEAR(heard.ToneLevel(1000), kToneAmplitude, 0.03);
  }
}

// The end of the stream comes once the speaker has played the last of the sound, and soon after:
// a host that goes on to its next song then leaves no gap of its own between the two.
TEST_P(SoundTest, RealTimeTheEndOfTheStreamComesAsTheLastOfTheSoundIsHeard) {
  using Clock = std::chrono::steady_clock;
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    Listener speaker;
    const size_t ends_before = player_.events(kEndOfStream).size();
    player_.Open(ToneFile(format, 3));
    ASSERT_TRUE(player_.PlayWhenOpened());
    // Seen within a few milliseconds of its arrival; the speaker is read all the while.
    std::optional<Clock::time_point> end_of_stream;
    ASSERT_TRUE(WaitUntil([&] {
      speaker.Heard();
      if (player_.events(kEndOfStream).size() > ends_before) end_of_stream = Clock::now();
      return end_of_stream.has_value();
    }));
    ASSERT_TRUE(speaker.WaitForSilence());
    const Sound& heard = speaker.Heard();
    size_t last = heard.frames();
    while (last > 0 && std::abs(heard.samples[(last - 1) * heard.channels]) < 0.05) --last;
    ASSERT_GT(last, 0u);
    const std::optional<Clock::time_point> played = speaker.PlayedBy(last - 1);
    ASSERT_TRUE(played);
    // The time of the sound only errs late, and that of the event by a few milliseconds, or more
    // on a busy machine: about 0.2 s after is what the hold for the sound server gives.
    const double after = std::chrono::duration<double>(*end_of_stream - *played).count();
    EXPECT_GT(after, 0);
    EXPECT_LT(after, 0.4);
  }
}

// A seek after "opened" into the midst of a frame or a block: once Play's fade-in (at least 0.6 s)
// is over, the speaker hears the file's own sound, from the place that the seek asked for on,
// without a silence that the file does not hold. Where exactly the sound begins the fade hides;
// the sound that reaches the renderer shows it (DecodingTest).
TEST_P(SoundTest, RealTimeTheSpeakerHearsASeekFromWhereItWasAsked) {
  constexpr double kAfterFade = 0.7;
  Listener speaker;
  for (const NoiseFile& file : TenSecondNoiseFiles()) {
    SCOPED_TRACE(file.name);
    for (const int64_t milliseconds : {2000, 5000, 7777}) {
      SCOPED_TRACE(milliseconds);
      // Nothing of the sound before.
      ASSERT_TRUE(speaker.WaitForSilence());
      speaker.Forget();
      player_.Open(file.path);
      ASSERT_TRUE(player_.WaitFor(kOpened));
      player_.Seek(milliseconds * kMillisecond);
      player_.Play();
      // A second of it, or the last one all to the end.
      const bool to_the_end = milliseconds == 7777;
      if (to_the_end) {
        ASSERT_TRUE(player_.WaitFor(kEndOfStream));
        ASSERT_TRUE(speaker.WaitForSilence());
      } else {
        ASSERT_TRUE(speaker.WaitUntil(
            [](const Sound& heard) { return heard.Trimmed(0.01).seconds() >= 1.5; }));
        player_.Stop();
        ASSERT_TRUE(player_.WaitFor(kStopped));
      }
      const Sound heard = speaker.Heard().Trimmed(0.01);
      ASSERT_EQ(heard.rate, kRate);
      ASSERT_EQ(heard.channels, 2);
      const double until = to_the_end ? heard.seconds() : 1.5;
      EXPECT_LT(heard.Slice(kAfterFade, until).LongestSilence(0.01), kLongestDropout);
      // A dropout on the way to the speaker puts silence in, which the sound after it follows: the
      // piece that is looked for is taken where there is none, and the silence before it is
      // allowed for.
      const auto silent = [&](double from, double to) {
        return heard.Slice(from, to).SilentSeconds(0.001, 0.001);
      };
      double from = kAfterFade;
      while (from + 0.1 < until && silent(from, from + 0.05) > 0) from += 0.05;
      const Sound faded_in = heard.Slice(from, until);

      std::vector<int16_t> piece(faded_in.samples.size());
      std::ranges::transform(faded_in.samples, piece.begin(), [](float sample) {
        return static_cast<int16_t>(std::lround(sample * 32768));
      });
      const int64_t asked = milliseconds * kRate / 1000;
      const int64_t after_fade = std::lround((from - silent(0, from)) * kRate);
      const std::optional<int64_t> found = FindPcm16(file.reference, std::span(piece).first(2048),
                                                     2, asked + after_fade, file.tolerance + 1);
      ASSERT_TRUE(found);
      // No earlier than asked; later only by what the fade's first steps make inaudible.
      EXPECT_GE(*found - after_fade - asked, -kRate * 5 / 1000);
      EXPECT_LE(*found - after_fade - asked, kRate * 100 / 1000);
      // And on to the end of the file for the last seek. (Sample by sample the sound before the
      // renderer is judged; on the way to the speaker a busy machine may drop a period.)
      if (to_the_end) {
        EXPECT_NEAR(static_cast<double>(file.reference.size() / 2 - *found) / kRate,
                    faded_in.seconds() - silent(from, until), 0.01);
      }
    }
  }
}

TEST_P(SoundTest, RealTimeVolumeMuteAndBalanceActOnWhatIsHeard) {
  Listener speaker;
  constexpr double kLevel = 0.1;
  player_.Open(Tones("quiet.wav", "1000", 120, kLevel));
  ASSERT_TRUE(player_.PlayWhenOpened());
  const auto hears = [&](double left, double right) {
    return speaker.WaitUntil([&](const Sound& heard) {
      return std::abs(LevelOf(heard, 1000, 0) - left) < 0.1 * kLevel &&
             std::abs(LevelOf(heard, 1000, 1) - right) < 0.1 * kLevel;
    });
  };
  ASSERT_TRUE(hears(kLevel, kLevel));
  player_.SetVolume(50);  // -6 dB.
  EXPECT_TRUE(hears(kLevel / 2, kLevel / 2));
  player_.SetVolume(150);  // The amplifier's +7.9 dB.
  EXPECT_TRUE(hears(2.471 * kLevel, 2.471 * kLevel));
  player_.SetVolume(100);
  EXPECT_TRUE(hears(kLevel, kLevel));

  player_.SetMute(true);
  EXPECT_TRUE(speaker.WaitForSilence());
  player_.SetMute(false);
  EXPECT_TRUE(hears(kLevel, kLevel));

  player_.SetBalance(0);
  EXPECT_TRUE(hears(kLevel, 0));
  player_.SetBalance(100);
  EXPECT_TRUE(hears(0, kLevel));
  player_.SetBalance(50);
  EXPECT_TRUE(hears(kLevel, kLevel));
}

TEST_P(SoundTest, RealTimeAnEqualiserBandRaisesItsOwnFrequencyOnly) {
  Listener speaker;
  constexpr double kLevel = 0.1;
  player_.Open(Tones("two_tones.wav", "1000,8000", 120, kLevel));
  ASSERT_TRUE(player_.PlayWhenOpened());
  const auto flat = [&](const Sound& heard) {
    return std::abs(LevelOf(heard, 1000) - kLevel) < 0.003 &&
           std::abs(LevelOf(heard, 8000) - kLevel) < 0.003;
  };
  ASSERT_TRUE(speaker.WaitUntil(flat));

  player_.Dsp([](auto& dsp) {
    dsp.EnableEqualizer(1);
    dsp.SetEqualizerBand(kAccompanimentBand, 12);
  });
  EXPECT_TRUE(speaker.WaitUntil([&](const Sound& heard) {
    return Decibels(LevelOf(heard, 1000) / kLevel) > 3 &&
           std::abs(Decibels(LevelOf(heard, 8000) / kLevel)) < 0.5;
  }));
  player_.Dsp([](auto& dsp) { dsp.EnableEqualizer(0); });
  EXPECT_TRUE(speaker.WaitUntil(flat));
}

TEST_P(SoundTest, TheSpectrumPeaksAtTheTonesBinAndShowsTheEqualiser) {
  player_.Dsp([](auto& dsp) { dsp.EnableSpectrum(1); });
  player_.Open(Tones("two_tones.wav", "1000,8000", 120, 0.1));
  ASSERT_TRUE(player_.PlayWhenOpened());
  const auto before = player_.WaitFor([](const PlayerEvent& event) {
    return event.kind == kSpectrum && event.magnitudes.size() == kFftSize / 2 &&
           MagnitudeAt(event.magnitudes, 1000) > 0;
  });
  ASSERT_TRUE(before);
  // Pre-emphasis makes the higher tone the stronger one.
  const double ratio =
      MagnitudeAt(before->magnitudes, 1000) / MagnitudeAt(before->magnitudes, 8000);

  player_.Dsp([](auto& dsp) {
    dsp.EnableEqualizer(1);
    dsp.SetEqualizerBand(kAccompanimentBand, 12);
  });
  EXPECT_TRUE(player_.WaitFor([&](const PlayerEvent& event) {
    return event.kind == kSpectrum && event.magnitudes.size() == kFftSize / 2 &&
           Decibels(MagnitudeAt(event.magnitudes, 1000) / MagnitudeAt(event.magnitudes, 8000) /
                    ratio) > 3;
  }));

  player_.Dsp([](auto& dsp) { dsp.EnableEqualizer(0); });
  player_.Open(ToneFile("wav", 120));
  ASSERT_TRUE(player_.PlayWhenOpened());
  EXPECT_TRUE(player_.WaitFor([](const PlayerEvent& event) { return IsSpectrumOf(event, 1000); }));
  player_.Dsp([](auto& dsp) { dsp.EnableSpectrum(0); });
}

TEST_P(SoundTest, FloatReachesTheRendererAsSixteenBitAndIntegersKeepTheirWidth) {
  struct Case {
    const char* encoding;  // For sox, which writes the plain WAVE header of each.
    int bits;
    const char* raw;  // What ffmpeg turns it into for comparison.
  };
  for (const Case& c : {Case{"-e float -b 32", 16, "s16le"}, Case{"-e signed -b 24", 24, "s24le"},
                        Case{"-e unsigned -b 8", 8, "u8"}, Case{"-e signed -b 32", 32, "s32le"}}) {
    SCOPED_TRACE(c.encoding);
    const std::string name = std::string(c.raw) + "_from_" + std::to_string(c.bits) + ".wav";
    const auto file = Fixture(name, "sox -n -r 44100 -c 2 " + std::string(c.encoding) +
                                        " -t wavpcm $OUT synth 1 sine 440 vol 0.6");
    const auto reference = ReadBytes(
        Fixture(name + "." + c.raw, "ffmpeg -i " + Quoted(file) + " -f " + c.raw + " $OUT"));
    const TappedSound sound = player_.PlayToEnd(file);
    EXPECT_EQ(sound.bits, c.bits);
    EXPECT_EQ(sound.channels, 2);
    EXPECT_EQ(sound.sample_rate, kRate);
    ASSERT_EQ(sound.bytes.size(), reference.size());
    if (c.bits == 16) {
      // Float to integer may round either way.
      const std::vector<int16_t> samples = sound.Samples16();
      const auto* expected = reinterpret_cast<const int16_t*>(reference.data());
      int worst = 0;
      for (size_t i = 0; i < samples.size(); ++i)
        worst = std::max(worst, std::abs(samples[i] - expected[i]));
      EXPECT_LE(worst, 1);
    } else {
      EXPECT_TRUE(sound.bytes == reference);
    }
  }
}

// No decoder takes 64-bit floats either, which makes them unrecognized media.
TEST_P(SoundTest, AFormatThatTheFilterRefusesIsUnrecognizedMedia) {
  player_.Open(
      Fixture("double.wav", "sox -n -r 44100 -c 2 -e float -b 64 -t wavpcm $OUT synth 1 sine 440"));
  ASSERT_TRUE(player_.WaitFor(kStopped));
  if (player_.second()) {
    EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kUnrecognizedMedia, kStopped));
  } else {
    EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kStopped));
  }
}

TEST_P(SoundTest, OutputDevicesAreListedAndBadChoicesRefused) {
  const std::vector<std::wstring> names = player_.OutputDevices();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), L"Default DirectSound Device");
  EXPECT_THAT(names, testing::Contains(DeviceName(Device::kSecondSpeaker)));

  std::wstring lower = DeviceName(Device::kSecondSpeaker);
  std::ranges::transform(lower, lower.begin(), towlower);
  EXPECT_FALSE(player_.SelectOutputDevice(lower));
  if (IPlayerConfig* config = player_.first() ? player_.Query<IPlayerConfig>().get() : nullptr) {
    wchar_t buffer[64] = {};
    EXPECT_EQ(config->GetOutputDeviceName(-1, buffer, 64), -1);
    EXPECT_EQ(config->GetOutputDeviceName(static_cast<int>(names.size()), buffer, 64), -1);
    EXPECT_EQ(config->GetOutputDeviceName(0, nullptr, 0), 27);
    EXPECT_EQ(config->GetOutputDeviceName(0, buffer, 64), 54);
    EXPECT_STREQ(buffer, L"Default DirectSound Device");
    ASSERT_TRUE(config->SelectOutputDevice(2, 0));
    for (const int bad : {-1, -2147483647 - 1, static_cast<int>(names.size())}) {
      SCOPED_TRACE(bad);
      EXPECT_FALSE(config->SelectOutputDevice(bad, 0));
      int selected = -5, zero = -5;
      config->GetSelectedOutputDevice(&selected, &zero);
      EXPECT_EQ(selected, 0);
      EXPECT_EQ(zero, 0);
      config->SelectOutputDevice(2, 0);
    }
  } else {
    const auto receiver = MakeHostObject<StringReceiver>();
    ASSERT_TRUE(player_.SelectOutputDevice(names[2]));
    EXPECT_FALSE(player_.SelectOutputDevice(L""));
    EXPECT_TRUE(player_.Query<IPlayerConfig2>()->GetSelectedOutputDeviceName(receiver.get()));
    EXPECT_EQ(receiver->value, names[2]);
  }
}

TEST_P(SoundTest, RecordsThePlayedSoundUpToItsLimitOrItsStop) {
  player_.Open(ToneFile("wav", 120));
  ASSERT_TRUE(player_.PlayWhenOpened());
  const std::filesystem::path limited = TempDir() / "limited.wav";
  const auto log = MakeHostObject<RecordingLog>();
  player_.Call([&](auto& player) {
    return player.StartRecording(limited.c_str(), kSecond / 2, log.get(), kRecordWave, 7);
  });
  ASSERT_TRUE(WaitUntil([&] { return log->Ended() && log->Position() > kSecond; }));
  // The file is complete at the end report, and the reports go on until the stop.
  const Sound recorded = Sound::Decode(limited);
  EXPECT_NEAR(recorded.seconds(), 0.5, 0.05);
  EXPECT_NEAR(recorded.ToneLevel(1000), kToneAmplitude, 0.01);
  const std::vector<RecordingLog::Report> reports = log->reports();
  EXPECT_EQ(std::ranges::count_if(reports, &RecordingLog::Report::end), 1);
  EXPECT_TRUE(std::ranges::all_of(reports, [](const auto& report) { return report.id == 7; }));
  EXPECT_TRUE(std::ranges::is_sorted(reports, {}, &RecordingLog::Report::position));

  const std::filesystem::path open = TempDir() / "open.wav";
  const auto open_log = MakeHostObject<RecordingLog>();
  player_.Call([&](auto& player) {
    player.StopRecording(7);
    return player.StartRecording(open.c_str(), 0, open_log.get(), kRecordWave, 8);
  });
  ASSERT_TRUE(WaitUntil([&] { return open_log->Position() > kSecond / 2; }));
  player_.Call([](auto& player) { return player.StopRecording(8); });
  // The stop is carried out on the playback thread; the header gets its sizes when it is done.
  ASSERT_TRUE(WaitUntil([&] {
    return RunLinux("test \"$(od -An -t u4 -j 4 -N 4 " + Quoted(open) + ")\" -gt 0").status == 0;
  }));
  EXPECT_GT(Sound::Decode(open).seconds(), 0.5);
  EXPECT_NEAR(Sound::Decode(open).ToneLevel(1000), kToneAmplitude, 0.01);
  EXPECT_FALSE(open_log->Ended());
}

// Lists the stand-in device among the audio renderers.
void RegisterStandInDevice() {
  RegisterAudioRenderer(kStandInRendererClass, L"stand_in_renderer.dll", kStandInDeviceName);
}

// Wine's renderers play on the default device whichever is chosen, so the choice is shown with a
// device of the tests' own.
class OutputDeviceTest : public testing::TestWithParam<Generation> {};
INSTANTIATE_FOR_BOTH_GENERATIONS(OutputDeviceTest);

TEST_P(OutputDeviceTest, TheChosenDeviceGetsTheSound) {
  RegisterStandInDevice();
  TestPlayer player(GetParam());
  ASSERT_THAT(player.OutputDevices(), testing::Contains(kStandInDeviceName));
  ASSERT_TRUE(player.SelectOutputDevice(kStandInDeviceName));
  const TappedSound played = player.PlayToEnd(ToneFile("wav", 1));
  EXPECT_THAT(player.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  ASSERT_EQ(played.frames(), static_cast<size_t>(kRate));
  // All that passed the processors, and only that.
  std::vector<std::byte> expected = played.bytes;
  EXPECT_TRUE(ReadBytes(kStandInOutputFile) == expected);

  // The device takes integer PCM only, so floats can reach it only as what the processors saw.
  const TappedSound floats = player.PlayToEnd(
      Fixture("float_tone.wav",
              "sox -n -r 44100 -c 2 -e float -b 32 -t wavpcm $OUT synth 1 sine 440 vol 0.6"));
  EXPECT_EQ(floats.bits, 16);
  ASSERT_EQ(floats.frames(), static_cast<size_t>(kRate));
  expected.insert(expected.end(), floats.bytes.begin(), floats.bytes.end());
  EXPECT_TRUE(ReadBytes(kStandInOutputFile) == expected);

  // Back on the default device the stand-in gets nothing more.
  ASSERT_TRUE(player.SelectOutputDevice(L"Default DirectSound Device"));
  player.PlayToEnd(ToneFile("wav", 1));
  EXPECT_EQ(ReadBytes(kStandInOutputFile).size(), expected.size());
}

// Two players share the processors: the one that goes leaves the other its settings.
TEST(SharedSoundTest, DestroyingOnePlayerLeavesTheOtherItsVolumeEqualiserAndSpectrum) {
  auto first = std::make_unique<TestPlayer>(Generation::kFirst);
  first->Dsp([](auto& dsp) {
    dsp.EnableSpectrum(1);
    dsp.EnableEqualizer(1);
    dsp.SetEqualizerBand(kAccompanimentBand, 12);
    dsp.SetPreamp(-3);
  });
  first->Open(Tones("quiet.wav", "1000", 120, 0.1));
  ASSERT_TRUE(first->PlayWhenOpened());
  first->SetVolume(150);
  // Wait for a few spectra of the settled sound, then take the last.
  ASSERT_TRUE(first->WaitFor([](const PlayerEvent& event) { return IsSpectrumOf(event, 1000); }));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(first->WaitFor(kSpectrum));
  const float settled = MagnitudeAt(first->events(kSpectrum).back().magnitudes, 1000);

  {
    TestPlayer second(Generation::kSecond);
    second.Open(ToneFile("wav", 120, "3000"));
    ASSERT_TRUE(second.PlayWhenOpened());
    EXPECT_TRUE(second.WaitFor([](const PlayerEvent& event) { return IsSpectrumOf(event, 3000); }));
  }

  // The first player's sound is processed again, as before.
  const auto again = first->WaitFor([&](const PlayerEvent& event) {
    return IsSpectrumOf(event, 1000) &&
           std::abs(Decibels(MagnitudeAt(event.magnitudes, 1000) / settled)) < 0.5;
  });
  EXPECT_TRUE(again);
  EXPECT_EQ(first->Dsp([](auto& dsp) { return dsp.GetPreamp(); }), -3);
  EXPECT_EQ(first->Call([](auto& player) { return player.GetVolume(); }), 150);
}

}  // namespace
}  // namespace tarvo::test
