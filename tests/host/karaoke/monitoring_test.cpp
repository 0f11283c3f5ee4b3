// Monitoring the microphone through the players' karaoke interface, judged at the rig's speakers.

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <random>
#include <utility>

#include "support/singing_observer.h"
#include "support/sound.h"
#include "support/sound_devices.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Device;
using testing::Contains;

constexpr int kMonitoringStarted = 0;
constexpr int kRecordingStarted = 1;
constexpr int kRecordingStopped = 2;
constexpr int kMonitoringStopped = 3;
constexpr int kSingingDeviceLost = 4;

// The level of a tone in a recording, without its first and last moments.
double LevelOf(const Sound& heard, double hertz) { return heard.ToneLevel(hertz); }

// Uniform white noise, the same every time.
Sound Noise(double amplitude, double seconds) {
  Sound noise = Sound::Tone(1000, seconds);
  std::minstd_rand generator(1);
  std::uniform_real_distribution<float> sample(-amplitude, amplitude);
  for (float& value : noise.samples) value = sample(generator);
  return noise;
}

// The karaoke interface of a player of either generation, with the observer given to Create.
class MonitoringTest : public testing::TestWithParam<Generation> {
 protected:
  // Returns once monitoring has started.
  void StartMonitoring() {
    singing_->Create(observer_.get());
    ASSERT_TRUE(observer_->WaitFor({SingingEvent::kMicrophoneFound, true}));
    ASSERT_TRUE(observer_->WaitForState(kMonitoringStarted));
  }

  // A device change restarts the monitoring.
  void Select(void (__stdcall ISingingControl::*select)(const wchar_t*), Device device) {
    (singing_.get()->*select)(DeviceName(device));
    ASSERT_TRUE(observer_->WaitForState(kMonitoringStopped));
    ASSERT_TRUE(observer_->WaitForState(kMonitoringStarted));
  }

  TestPlayer player_{GetParam()};
  const base::ComPtr<ISingingControl> singing_ = player_.Query<ISingingControl>();
  const base::ComPtr<SingingObserver> observer_ = MakeHostObject<SingingObserver>();
};
INSTANTIATE_FOR_BOTH_GENERATIONS(MonitoringTest);

TEST_P(MonitoringTest, RealTimeTheChosenDevicesAreWhereTheVoiceComesFromAndGoesTo) {
  const Singer first(Sound::Tone(440, 1), kMicrophone);
  const Singer second(Sound::Tone(880, 1), kSecondMicrophone);
  Listener speaker(kSpeaker);
  Listener second_speaker(kSecondSpeaker);
  StartMonitoring();

  const auto capture =
      Names([&](auto* receiver) { return singing_->EnumCaptureDevices(receiver); });
  EXPECT_THAT(capture, Contains(DeviceName(kMicrophone)));
  EXPECT_THAT(capture, Contains(DeviceName(kSecondMicrophone)));
  const auto render = Names([&](auto* receiver) { return singing_->EnumRenderDevices(receiver); });
  EXPECT_THAT(render, Contains(DeviceName(kSpeaker)));
  EXPECT_THAT(render, Contains(DeviceName(kSecondSpeaker)));
  // The first device whose name says microphone.
  EXPECT_EQ(Name([&](auto* receiver) { singing_->GetCaptureDevice(receiver); }),
            DeviceName(kMicrophone));

  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectRenderDevice, kSpeaker));
  EXPECT_EQ(Name([&](auto* receiver) { singing_->GetRenderDevice(receiver); }),
            DeviceName(kSpeaker));
  EXPECT_TRUE(speaker.WaitForTone(440, 0.1));
  EXPECT_LT(second_speaker.Record(0.5).Peak(), 0.001);

  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectRenderDevice, kSecondSpeaker));
  EXPECT_TRUE(second_speaker.WaitForTone(440, 0.1));
  EXPECT_TRUE(speaker.WaitForSilence());

  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectCaptureDevice, kSecondMicrophone));
  EXPECT_EQ(Name([&](auto* receiver) { singing_->GetCaptureDevice(receiver); }),
            DeviceName(kSecondMicrophone));
  EXPECT_TRUE(second_speaker.WaitForTone(880, 0.1));
  EXPECT_LT(second_speaker.Record(0.5).ToneLevel(440), 0.001);

  // Choosing what is in use already changes nothing.
  singing_->SelectCaptureDevice(DeviceName(kSecondMicrophone));
  singing_->Destroy();
  observer_->ExpectNoMoreEvents();
  EXPECT_TRUE(second_speaker.WaitForSilence());
}

// The volume curve of the microphone path: 0 silences, 100 passes unchanged.
double GainOfPercent(int percent) { return (std::pow(10.0, percent / 100.0) - 1) / 9; }

class MonitoringSettingsTest : public MonitoringTest {};
INSTANTIATE_TEST_SUITE_P(Second, MonitoringSettingsTest, testing::Values(Generation::kSecond));

TEST_P(MonitoringSettingsTest, RealTimeModesVolumeAndLevelMeterFollowTheVoice) {
  auto singer = std::make_optional<Singer>(Sound::Tone(440, 1, 0.5), kMicrophone);
  Listener speaker(kSpeaker);
  StartMonitoring();
  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectRenderDevice, kSpeaker));
  ASSERT_TRUE(speaker.WaitForTone(440, 0.1));
  const double full = LevelOf(speaker.Record(1), 440);

  for (const int mode : {0, -1}) {
    SCOPED_TRACE(mode);
    singing_->SetPlaybackMode(mode);
    EXPECT_TRUE(speaker.WaitForSilence());
    EXPECT_LT(speaker.Record(0.5).Peak(), 0.001);
    EXPECT_EQ(singing_->GetPlaybackMode(), mode);
    singing_->SetPlaybackMode(1);
    EXPECT_TRUE(speaker.WaitForTone(440, full / 2));
  }

  // A mode chosen without the control is the one that it starts in.
  singing_->Destroy();
  singing_->SetPlaybackMode(0);
  StartMonitoring();
  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectRenderDevice, kSpeaker));
  EXPECT_LT(speaker.Record(1).Peak(), 0.001);
  singing_->SetPlaybackMode(1);
  ASSERT_TRUE(speaker.WaitForTone(440, full / 2));

  EXPECT_TRUE(singing_->SetMicVolume(50));
  EXPECT_EQ(singing_->GetMicVolume(), 50);
  ASSERT_TRUE(speaker.WaitUntil(
      [&](const Sound& heard) { return heard.Last(0.3).ToneLevel(440) < full * 0.6; }));
  EXPECT_NEAR(LevelOf(speaker.Record(1), 440) / full, GainOfPercent(50), 0.03);

  // A sine of half scale reads log10(1 + 9 x 0.5) at full volume, and follows the volume.
  singing_->EnableLevelMeter(true);
  EXPECT_TRUE(observer_->WaitForLevel([](int level) {
    return std::abs(level - static_cast<int>(100 * std::log10(1 + 9 * 0.5 * GainOfPercent(50)))) <=
           3;
  }));
  singing_->SetMicVolume(100);
  EXPECT_TRUE(observer_->WaitForLevel([](int level) { return std::abs(level - 74) <= 3; }));
  singer.reset();
  EXPECT_TRUE(observer_->WaitForLevel([](int level) { return level == 0; }));
  singing_->EnableLevelMeter(false);
  EXPECT_TRUE(WaitUntil([&, before = -1]() mutable {
    // Two looks a moment apart that see the same count: the meter has gone quiet.
    const int now = observer_->levels_reported();
    return std::exchange(before, now) == now;
  }));
}

TEST_P(MonitoringSettingsTest, RealTimeNoiseSuppressionTakesTenDecibelsOffSteadyNoise) {
  const Singer singer(Noise(0.1, 2), kMicrophone);
  Listener speaker(kSpeaker);
  StartMonitoring();
  ASSERT_NO_FATAL_FAILURE(Select(&ISingingControl::SelectRenderDevice, kSpeaker));
  ASSERT_TRUE(speaker.WaitUntil([](const Sound& heard) { return heard.Last(0.5).Rms() > 0.03; }));
  const double noisy = speaker.Record(1).Rms();

  EXPECT_TRUE(singing_->SetNoiseSuppression(true));
  EXPECT_TRUE(singing_->GetNoiseSuppression());
  EXPECT_TRUE(speaker.WaitUntil(
      [&](const Sound& heard) { return Decibels(noisy / heard.Last(1).Rms()) >= 10; }));
  std::cout << "noise suppression: " << Decibels(noisy / speaker.Record(1).Rms()) << " dB\n";
}

TEST_P(MonitoringSettingsTest, RealTimeEchoCancellationLowersTheEchoOfWhatIsPlayed) {
  // What the monitor plays goes back into its microphone by the first line: the singer, in bursts
  // of noise, is heard there with the monitor's delayed copies.
  Sound bursts = Noise(0.3, 2);
  std::fill(bursts.samples.begin() + bursts.samples.size() / 20, bursts.samples.end(), 0.0f);
  const Singer singer(bursts, kMicrophone);
  Listener microphone(kMicrophone);
  StartMonitoring();
  singing_->SetPlaybackMode(0);
  singing_->SelectRenderDevice(L"Line 1");
  ASSERT_TRUE(observer_->WaitForState(kMonitoringStopped));
  ASSERT_TRUE(observer_->WaitForState(kMonitoringStarted));
  const double alone = microphone.Record(4).Rms();
  // The energy that the monitor adds, in decibels of the singer's own.
  const auto echo = [alone](const Sound& heard) {
    return 10 * std::log10(std::max(heard.Rms() * heard.Rms() / (alone * alone) - 1, 1e-6));
  };

  singing_->SetPlaybackMode(1);
  ASSERT_TRUE(microphone.WaitUntil([&](const Sound& heard) { return echo(heard.Last(4)) > -3; }));
  const double echoing = echo(microphone.Record(4));
  EXPECT_TRUE(singing_->SetEchoCancellation(true));
  EXPECT_TRUE(singing_->GetEchoCancellation());
  EXPECT_TRUE(
      microphone.WaitUntil([&](const Sound& heard) { return echo(heard.Last(4)) < echoing - 6; }));
  std::cout << "echo: " << echoing << " dB of the voice, with the canceller "
            << echo(microphone.Record(4)) << " dB\n";
}

TEST_P(MonitoringTest, UnknownDevicesAreReportedAndChangeNothing) {
  StartMonitoring();
  singing_->SelectCaptureDevice(L"Nowhere");
  EXPECT_TRUE(observer_->WaitFor({SingingEvent::kError, 0}));
  singing_->SelectRenderDevice(L"");
  EXPECT_TRUE(observer_->WaitFor({SingingEvent::kError, 0}));
  EXPECT_EQ(Name([&](auto* receiver) { singing_->GetCaptureDevice(receiver); }),
            DeviceName(kMicrophone));
  singing_->Destroy();
  observer_->ExpectNoMoreEvents();
}

TEST(MonitoringWithoutDevicesTest, MonitoringFailsWithASystemErrorAndListsNothing) {
  // A prefix whose sound driver is switched off has no sound devices at all.
  DiscardPrefixAfterTest();
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", L"Audio", REG_SZ, L"",
                            sizeof(wchar_t)),
            ERROR_SUCCESS);
  TestPlayer player(Generation::kSecond);
  const auto singing = player.Query<ISingingControl>();
  const auto observer = MakeHostObject<SingingObserver>();
  singing->Create(observer.get());
  const auto receiver = MakeHostObject<StringReceiver>();
  EXPECT_FALSE(singing->EnumCaptureDevices(receiver.get()));
  EXPECT_FALSE(singing->EnumRenderDevices(receiver.get()));
  EXPECT_TRUE(receiver->items.empty());
  ASSERT_TRUE(WaitUntil([&] { return !observer->events().empty(); }));
  const SingingEvent error = observer->events().front();
  EXPECT_EQ(error.kind, SingingEvent::kError);
  EXPECT_NE(error.value, 0);
  singing->Destroy();
  EXPECT_EQ(observer->events().size(), 1u) << testing::PrintToString(observer->events());
}

TEST_P(MonitoringSettingsTest, RealTimeWhenNothingIsPlayedTheEchoCancellationKeepsTheVoice) {
  const Singer singer(Sound::Tone(440, 1, 0.5), kMicrophone);
  StartMonitoring();
  singing_->SetPlaybackMode(0);
  singing_->EnableLevelMeter(true);
  EXPECT_TRUE(singing_->SetEchoCancellation(true));
  // Three seconds of blocks of 10 ms, by the meter's count: the last second reads a sine of half
  // scale, log10(1 + 9 x 0.5).
  const int from = observer_->levels_reported();
  ASSERT_TRUE(WaitUntil([&] { return observer_->levels_reported() >= from + 300; }));
  const std::vector<int> levels = observer_->levels();
  EXPECT_GE(*std::min_element(levels.end() - 100, levels.end()), 70)
      << testing::PrintToString(std::vector(levels.end() - 100, levels.end()));
}

TEST_P(MonitoringTest, RealTimeStartingARecordingKeepsTheVoiceInTheSingersEars) {
  const Singer singer(Sound::Tone(440, 1, 0.5), kMicrophone);
  Listener speaker(kSpeaker);
  // Monitoring plays the voice back from the start, as the mode that the player tells says.
  EXPECT_EQ(singing_->GetPlaybackMode(), 1);
  StartMonitoring();
  EXPECT_EQ(singing_->GetPlaybackMode(), 1);
  ASSERT_TRUE(speaker.WaitForTone(440, 0.1));
  speaker.Forget();
  singing_->StartRecording((TempDir() / L"song.m4a").c_str());
  ASSERT_TRUE(observer_->WaitForState(kRecordingStarted));
  speaker.Record(1);
  EXPECT_LT(speaker.Heard().LongestSilence(0.01), kLongestDropout);
}

TEST_P(MonitoringTest, RealTimeAMicrophoneThatGoesAwayAndComesBackIsMonitoredAgain) {
  const Singer singer(Sound::Tone(440, 1, 0.5), kMicrophone);
  Listener speaker(kSpeaker);
  StartMonitoring();
  ASSERT_TRUE(speaker.WaitForTone(440, 0.1));
  singing_->StartRecording((TempDir() / L"song.m4a").c_str());
  ASSERT_TRUE(observer_->WaitForState(kRecordingStarted));

  Unplug(kMicrophone);
  EXPECT_TRUE(observer_->WaitForState(kRecordingStopped));
  EXPECT_TRUE(observer_->WaitForState(kMonitoringStopped));
  EXPECT_TRUE(observer_->WaitForState(kSingingDeviceLost));
  EXPECT_TRUE(speaker.WaitForSilence());
  PlugIn(kMicrophone);
  EXPECT_TRUE(observer_->WaitForState(kMonitoringStarted));
  EXPECT_TRUE(speaker.WaitForTone(440, 0.1));
}
}  // namespace
}  // namespace tarvo::test
