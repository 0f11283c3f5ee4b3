// Playback through an ASIO driver: the tests' own driver, registered as a real one is, keeps what
// it is given.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "modules/test_asio_driver/test_asio_driver.h"
#include "support/library.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

constexpr int kRate = 44100;

// The registered driver, and the line to the instance that the kernel loads.
class AsioDriver {
 public:
  AsioDriver() {
    DiscardPrefixAfterTest();
    wchar_t id[40] = {};
    StringFromGUID2(kTestAsioDriverClass, id, 40);
    const auto set = [](HKEY root, const std::wstring& key, const wchar_t* name,
                        const std::wstring& value) {
      ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name, REG_SZ, value.c_str(),
                                (value.size() + 1) * sizeof(wchar_t)),
                ERROR_SUCCESS);
    };
    set(HKEY_CLASSES_ROOT, L"CLSID\\" + std::wstring(id) + L"\\InprocServer32", nullptr,
        (BinDir() / kTestAsioDriverFile).wstring());
    const std::wstring key = L"SOFTWARE\\ASIO\\TestAsio";
    set(HKEY_LOCAL_MACHINE, key, L"CLSID", id);
    set(HKEY_LOCAL_MACHINE, key, L"Description", kTestAsioDriverName);
  }

  void Setup(const TestAsioSettings& settings) {
    library_.Export<void __stdcall(const TestAsioSettings*)>("TestAsioSetup")(&settings);
  }
  TestAsioActivity Activity() const {
    TestAsioActivity activity{};
    library_.Export<void __stdcall(TestAsioActivity*)>("TestAsioCounts")(&activity);
    return activity;
  }
  std::vector<std::byte> Recorded(int channel) const {
    const auto recorded =
        library_.Export<int32_t __stdcall(int32_t, void*, int32_t)>("TestAsioRecorded");
    std::vector<std::byte> bytes(recorded(channel, nullptr, 0));
    bytes.resize(recorded(channel, bytes.data(), static_cast<int32_t>(bytes.size())));
    return bytes;
  }
  void SetConsuming(bool consuming) {
    library_.Export<void __stdcall(bool)>("TestAsioSetConsuming")(consuming);
  }
  void ChangeRate(double rate) {
    library_.Export<void __stdcall(double)>("TestAsioChangeRate")(rate);
  }
  int32_t SendMessage(int32_t selector, int32_t value) {
    return library_.Export<int32_t __stdcall(int32_t, int32_t)>("TestAsioSendMessage")(selector,
                                                                                       value);
  }

 private:
  Library library_{kTestAsioDriverFile};
};

struct SampleType {
  int32_t asio;
  const char* name;
  const char* ffmpeg;  // The raw format that ffmpeg writes for it.
  size_t bytes;
};

constexpr SampleType kSampleTypes[] = {
    {0, "Int16MSB", "s16be", 2},   {1, "Int24MSB", "s24be", 3},    {2, "Int32MSB", "s32be", 4},
    {3, "Float32MSB", "f32be", 4}, {16, "Int16LSB", "s16le", 2},   {17, "Int24LSB", "s24le", 3},
    {18, "Int32LSB", "s32le", 4},  {19, "Float32LSB", "f32le", 4},
};

// `codec` is that of the WAVE file: 16-bit by default.
std::filesystem::path TwoToneFile(double seconds = 1, const std::string& codec = "pcm_s16le") {
  return Fixture("asio-two-tones-" + std::to_string(seconds) + "-" + codec + ".wav",
                 "ffmpeg -v error -f lavfi -i \"aevalsrc='0.5*sin(2*PI*1000*t)|"
                 "0.3*sin(2*PI*1500*t+1)':c=stereo:s=44100:d=" +
                     std::to_string(seconds) + "\" -c:a " + codec + " $OUT");
}

// One channel of the file in a driver's sample type, as ffmpeg converts it.
std::vector<std::byte> Reference(const std::filesystem::path& file, const SampleType& type,
                                 int channel) {
  const std::string raw = LinuxOutput("ffmpeg -v error -i " + Quoted(file) + " -f " + type.ffmpeg +
                                      " -c:a pcm_" + type.ffmpeg + " -");
  std::vector<std::byte> samples;
  for (size_t at = channel * type.bytes; at + type.bytes <= raw.size(); at += 2 * type.bytes) {
    const auto* sample = reinterpret_cast<const std::byte*>(raw.data() + at);
    samples.insert(samples.end(), sample, sample + type.bytes);
  }
  return samples;
}

// Without the samples that are all zero bytes: the silence before, between and after buffers.
std::vector<std::byte> Sounding(const std::vector<std::byte>& samples, size_t width) {
  std::vector<std::byte> sounding;
  for (size_t at = 0; at + width <= samples.size(); at += width) {
    const auto sample = std::span(samples).subspan(at, width);
    if (std::ranges::any_of(sample, [](std::byte b) { return b != std::byte{0}; }))
      sounding.insert(sounding.end(), sample.begin(), sample.end());
  }
  return sounding;
}

class AsioTest : public testing::TestWithParam<Generation> {
 protected:
  void Choose(const TestAsioSettings& settings = {}) {
    driver_.Setup(settings);
    ASSERT_THAT(player_.OutputDevices(), testing::Contains(kTestAsioDriverName));
    ASSERT_TRUE(player_.SelectOutputDevice(kTestAsioDriverName));
  }
  // What the driver has been given on both channels equals the file from `from_frame` on.
  void ExpectToHaveHad(const std::filesystem::path& file, const SampleType& type,
                       size_t from_frame = 0, bool only_the_end = false) {
    for (int channel : {0, 1}) {
      SCOPED_TRACE(channel);
      std::vector<std::byte> reference = Reference(file, type, channel);
      reference.erase(reference.begin(), reference.begin() + from_frame * type.bytes);
      const std::vector<std::byte> expected = Sounding(reference, type.bytes);
      const std::vector<std::byte> recorded = Sounding(driver_.Recorded(channel), type.bytes);
      ASSERT_GT(expected.size(), 1000u);
      if (only_the_end) {
        ASSERT_GE(recorded.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               recorded.end() - static_cast<ptrdiff_t>(expected.size())));
      } else {
        EXPECT_EQ(recorded.size(), expected.size());
        EXPECT_TRUE(recorded == expected);
      }
    }
  }

  AsioDriver driver_;
  TestPlayer player_{GetParam()};
};
INSTANTIATE_FOR_BOTH_GENERATIONS(AsioTest);

TEST_P(AsioTest, TheDriverGetsTheFileBitExactInEachSampleType) {
  const std::filesystem::path file = TwoToneFile(0.5);
  Choose();
  for (const SampleType& type : kSampleTypes) {
    SCOPED_TRACE(type.name);
    driver_.Setup({.sample_type = type.asio});
    player_.PlayToEnd(file);
    EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
    // All of it had reached the driver when the end was reported.
    ExpectToHaveHad(file, type);
    const TestAsioActivity activity = driver_.Activity();
    EXPECT_EQ(activity.channels, 2);
    EXPECT_EQ(activity.rate, kRate);
  }
}

// Integer PCM reaches the renderer at its own width. (From 24 to 16 bits the conversion truncates
// towards zero where ffmpeg rounds down, so that pair is left out.)
TEST_P(AsioTest, EightAndTwentyFourBitFilesArriveBitExactToo) {
  const std::pair<std::filesystem::path, std::vector<int>> cases[] = {
      {TwoToneFile(0.5, "pcm_u8"), {16, 1, 2, 19}},
      // With the plain PCM tag: sox's "wavpcm".
      {Fixture("asio-24bit.wav",
               "sox -n -r 44100 -c 2 -b 24 -t wavpcm $OUT synth 0.5 sine 1000 sine 1500 vol 0.5"),
       {17, 2, 18, 3}},
  };
  Choose();
  for (const auto& [file, types] : cases) {
    for (const int asio : types) {
      const SampleType& type = *std::ranges::find(kSampleTypes, asio, &SampleType::asio);
      SCOPED_TRACE(file.filename().string() + " to " + type.name);
      driver_.Setup({.sample_type = type.asio});
      player_.PlayToEnd(file);
      ExpectToHaveHad(file, type);
    }
  }
}

// The renderer takes the extensible layout in its type check, but opens the driver only for the
// plain PCM tag, so such a file plays on the default device.
TEST_P(AsioTest, AnExtensibleFileGoesToTheDefaultDevice) {
  Choose();
  const TappedSound tapped = player_.PlayToEnd(TwoToneFile(0.5, "pcm_s24le"));
  EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_EQ(tapped.frames(), static_cast<size_t>(kRate / 2));
  EXPECT_EQ(driver_.Activity().buffers_created, 0);
}

TEST_P(AsioTest, PauseStopsTheDriverAndPlayingOnLosesNothing) {
  const std::filesystem::path file = TwoToneFile(2);
  Choose();
  player_.Open(file);
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(kSecond / 2));
  player_.Pause();
  ASSERT_TRUE(player_.WaitFor(kPaused));
  ASSERT_TRUE(WaitUntil([&] { return driver_.Activity().stops >= 1; }));
  const size_t switches = driver_.Activity().buffer_switches;
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(driver_.Activity().buffer_switches, switches);
  player_.Play();
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
  ExpectToHaveHad(file, kSampleTypes[6]);
}

TEST_P(AsioTest, ASeekDropsWhatWasQueuedAndPlaysOnFromTheTarget) {
  const std::filesystem::path file = TwoToneFile(3);
  Choose();
  player_.Open(file);
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(kSecond / 4));
  player_.Seek(2 * kSecond);
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
  ExpectToHaveHad(file, kSampleTypes[6], 2 * kRate, /*only_the_end=*/true);
  // Less than all: the part between the first moments and the target was never played.
  const size_t played = Sounding(driver_.Recorded(0), 4).size() / 4;
  EXPECT_LT(played, static_cast<size_t>(kRate * 2));
}

TEST_P(AsioTest, AResetRequestOrARateChangeReopensTheDriverAndPlaybackGoesOn) {
  const std::filesystem::path file = TwoToneFile(2);
  Choose();
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "rate change");
    driver_.Setup({});
    player_.Open(file);
    ASSERT_TRUE(player_.PlayWhenOpened());
    ASSERT_TRUE(player_.WaitForPosition(kSecond / 4));
    if (reset) {
      EXPECT_EQ(driver_.SendMessage(3, 0), 1);
    } else {
      driver_.ChangeRate(96000);
    }
    ASSERT_TRUE(player_.WaitFor(kEndOfStream));
    const TestAsioActivity activity = driver_.Activity();
    EXPECT_EQ(activity.inits, 2);
    EXPECT_EQ(activity.buffers_created, 2);
    EXPECT_GE(activity.buffers_disposed, 1);
    EXPECT_EQ(activity.rate, kRate);
    // The sound that was queued at the reopen is gone; what came after it played.
    const size_t played = Sounding(driver_.Recorded(0), 4).size() / 4;
    EXPECT_GT(played, static_cast<size_t>(kRate));
  }
}

TEST_P(AsioTest, AnswersTheDriversQuestions) {
  Choose();
  player_.Open(TwoToneFile(2));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(WaitUntil([&] { return driver_.Activity().starts >= 1; }));
  const std::pair<std::pair<int, int>, int> cases[] = {
      {{1, 2}, 1}, {{1, 3}, 1}, {{1, 4}, 0}, {{1, 7}, 1}, {{1, 9}, 0}, {{2, 0}, 2},  {{2, 77}, 2},
      {{5, 0}, 1}, {{6, 0}, 1}, {{7, 0}, 1}, {{8, 0}, 0}, {{4, 0}, 0}, {{99, 0}, 0},
  };
  for (const auto& [question, answer] : cases) {
    EXPECT_EQ(driver_.SendMessage(question.first, question.second), answer)
        << question.first << ", " << question.second;
  }
  player_.Stop();
  ASSERT_TRUE(player_.WaitFor(kStopped));
}

TEST_P(AsioTest, ADriverThatStopsTakingSoundIsStoppedAndStartedAgain) {
  const std::filesystem::path file = TwoToneFile(3);
  Choose();
  player_.Open(file);
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(player_.WaitForPosition(kSecond / 4));
  driver_.SetConsuming(false);
  // The output gives up on it, drops what is queued and stops it.
  ASSERT_TRUE(WaitUntil([&] { return driver_.Activity().stops >= 1; }));
  driver_.SetConsuming(true);
  ASSERT_TRUE(player_.WaitFor(kEndOfStream));
  // Started again by a later write, it got the end of the file, and less than all of it.
  EXPECT_GE(driver_.Activity().starts, 2);
  ExpectToHaveHad(file, kSampleTypes[6], 5 * kRate / 2, /*only_the_end=*/true);
  const size_t played = Sounding(driver_.Recorded(0), 4).size() / 4;
  EXPECT_LT(played, static_cast<size_t>(kRate * 3));
}

TEST_P(AsioTest, ADriverThatFailsToOpenLeavesTheSoundToTheDefaultDevice) {
  Choose({.fails_to_init = true});
  const TappedSound tapped = player_.PlayToEnd(TwoToneFile(0.5));
  EXPECT_THAT(player_.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  EXPECT_EQ(tapped.frames(), static_cast<size_t>(kRate / 2));
  const TestAsioActivity activity = driver_.Activity();
  EXPECT_GE(activity.inits, 1);
  EXPECT_EQ(activity.buffers_created, 0);
  EXPECT_EQ(activity.starts, 0);
}

TEST_P(AsioTest, ASecondPlayerFindsTheDriverTakenAndPlaysOnTheDefaultDevice) {
  Choose();
  player_.Open(TwoToneFile(3));
  ASSERT_TRUE(player_.PlayWhenOpened());
  ASSERT_TRUE(WaitUntil([&] { return driver_.Activity().starts >= 1; }));

  TestPlayer second(GetParam());
  const TappedSound tapped = second.PlayToEnd(TwoToneFile(0.5));
  EXPECT_THAT(second.states(), testing::ElementsAre(kOpening, kOpened, kPlaying, kEndOfStream));
  // The tap may also have caught the end of what the first player was playing.
  EXPECT_GE(tapped.frames(), static_cast<size_t>(kRate / 2));
  EXPECT_EQ(driver_.Activity().buffers_created, 1);
  // The first generation's events are those of the newest open in the process, so the first
  // player's stop is not waited for.
  player_.Stop();
}

// The driver goes on calling back on its own thread while the output closes.
TEST_P(AsioTest, StopsWhileTheDriverCallsBackLeaveItClosed) {
  Choose({.buffer_frames = 64});
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int switches = driver_.Activity().buffer_switches;
    player_.Open(TwoToneFile(2));
    ASSERT_TRUE(player_.PlayWhenOpened());
    ASSERT_TRUE(WaitUntil([&] { return driver_.Activity().buffer_switches > switches + 4; }));
    player_.Stop();
    ASSERT_TRUE(player_.WaitFor(kStopped));
    const TestAsioActivity activity = driver_.Activity();
    EXPECT_EQ(activity.buffers_disposed, activity.buffers_created);
  }
}

}  // namespace
}  // namespace tarvo::test
