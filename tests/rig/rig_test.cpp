// Other tests trust the rig's word, so here it is checked against plain Windows calls.

#include "support/rig.h"

#include <mmreg.h>

#include <dsound.h>
#include <gmock/gmock.h>

#include "base/com_ptr.h"
#include "support/background_process.h"
#include "support/screen.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Devices = std::vector<std::pair<std::wstring, GUID>>;

constexpr WAVEFORMATEX kFloatStereo{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};

Devices List(decltype(DirectSoundEnumerateW) enumerate) {
  struct Collector {
    static BOOL CALLBACK Add(GUID* id, const wchar_t* name, const wchar_t*, void* devices) {
      if (id) static_cast<Devices*>(devices)->emplace_back(name, *id);
      return TRUE;
    }
  };
  Devices devices;
  enumerate(Collector::Add, &devices);
  return devices;
}

GUID IdOf(Device device, decltype(DirectSoundEnumerateW) enumerate) {
  for (const auto& [name, id] : List(enumerate)) {
    if (name == DeviceName(device)) return id;
  }
  throw std::runtime_error("The device is not listed");
}

// Plays a tone through DirectSound for as long as it lives.
class Beeper {
 public:
  Beeper(const GUID* device, double hertz) {
    const Sound tone = Sound::Tone(hertz, 1);
    WAVEFORMATEX format = kFloatStereo;
    const DSBUFFERDESC description{sizeof(description), DSBCAPS_GLOBALFOCUS, format.nAvgBytesPerSec,
                                   0, &format};
    void* data;
    DWORD size;
    started_ =
        SUCCEEDED(DirectSoundCreate(device, &sound_, nullptr)) &&
        SUCCEEDED(sound_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY)) &&
        SUCCEEDED(sound_->CreateSoundBuffer(&description, &buffer_, nullptr)) &&
        SUCCEEDED(buffer_->Lock(0, 0, &data, &size, nullptr, nullptr, DSBLOCK_ENTIREBUFFER)) &&
        SUCCEEDED(
            buffer_->Unlock(std::memcpy(data, tone.samples.data(), size), size, nullptr, 0)) &&
        SUCCEEDED(buffer_->Play(0, 0, DSBPLAY_LOOPING));
  }
  bool started() const { return started_; }

 private:
  base::ComPtr<IDirectSound> sound_;
  base::ComPtr<IDirectSoundBuffer> buffer_;
  bool started_;
};

TEST(RigTest, RunsLinuxCommandsOnTheTestsFiles) {
  const auto file = WriteText(TempDir() / L"it's \u6b4c.txt", std::string_view("a\0b", 3));
  const CommandResult result = RunLinux("cat " + Quoted(file) + " | tee copy; echo no >&2; exit 3");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, ReadText(file));
  EXPECT_EQ(result.errors, "no\n");
  EXPECT_EQ(ReadText("copy").size(), 3u);
  EXPECT_THROW(LinuxOutput("false"), std::runtime_error);
}

TEST(RigTest, MakesAFixtureOnceAndMeasuresIt) {
  const std::string command = "ffmpeg -f lavfi -i 'aevalsrc=0.5*sin(1000*2*PI*t)|0:d=1' $OUT";
  const auto made = std::filesystem::last_write_time(Fixture("left.wav", command));
  EXPECT_EQ(std::filesystem::last_write_time(Fixture("left.wav", command)), made);
  EXPECT_THROW(Fixture("missing.wav", "true"), std::runtime_error);

  const Sound sound = Sound::Decode(Fixture("left.wav", command));
  EXPECT_EQ(sound.frames(), 44100u);
  EXPECT_NEAR(sound.Channel(0).ToneLevel(1000), 0.5, 0.001);
  EXPECT_LT(sound.Channel(0).ToneLevel(1100), 0.001);
  EXPECT_DOUBLE_EQ(sound.Channel(1).LongestSilence(), 1);
}

TEST(RigTest, EndsABackgroundServerWithItsObject) {
  const std::string port = std::to_string(FreePort());
  const std::string connect = ": </dev/tcp/127.0.0.1/" + port;
  {
    BackgroundProcess server("microsocks -i 127.0.0.1 -p " + port);
    server.WaitForPort(std::stoi(port));
    EXPECT_EQ(RunLinux(connect).status, 0);
  }
  EXPECT_THAT(RunLinux(connect).errors, HasSubstr("refused"));
  EXPECT_THROW(BackgroundProcess("exit 1").WaitForPort(FreePort()), std::runtime_error);
}

TEST(RigTest, ListsTheSameDevicesEveryTime) {
  using testing::Key;
  EXPECT_THAT(List(DirectSoundEnumerateW),
              ElementsAre(Key(L"PulseAudio"), Key(L"Speaker"), Key(L"Second Speaker"),
                          Key(L"Line 1"), Key(L"Line 2")));
  EXPECT_THAT(
      List(DirectSoundCaptureEnumerateW),
      ElementsAre(Key(L"PulseAudio"), Key(L"Monitor of Speaker"), Key(L"Monitor of Second Speaker"),
                  Key(L"Monitor of Line 1"), Key(L"Monitor of Line 2"), Key(L"Microphone"),
                  Key(L"Second Microphone")));
}

TEST(RigTest, HasNoDevicesWithoutItsSoundServer) {
  StopSoundServer();
  EXPECT_THAT(List(DirectSoundCaptureEnumerateW), testing::IsEmpty());
}

TEST(RigTest, OpensADeviceOnlyWhileItIsPluggedIn) {
  const GUID id = IdOf(Device::kSecondSpeaker, DirectSoundEnumerateW);
  Unplug(Device::kSecondSpeaker);
  EXPECT_FALSE(Beeper(&id, 500).started());
  PlugIn(Device::kSecondSpeaker);
  Listener listener(Device::kSecondSpeaker);
  const Beeper beeper(&id, 500);
  EXPECT_TRUE(listener.WaitUntil([](const Sound& sound) { return sound.Peak() > 0.4; }));
}

TEST(RigTest, RealTimeSpeakerHearsAToneAtItsLevelWithoutGaps) {
  Listener speaker;
  Listener other(Device::kSecondSpeaker);
  {
    const Beeper beeper(nullptr, 1000);
    ASSERT_TRUE(speaker.WaitForTone(1000));
    const Sound heard = speaker.Record(2);
    EXPECT_NEAR(heard.ToneLevel(1000), 0.5, 0.005);
    EXPECT_LT(heard.LongestSilence(), kLongestDropout);
  }
  EXPECT_TRUE(speaker.WaitForSilence());
  EXPECT_EQ(other.Heard().Peak(), 0);
}

TEST(RigTest, RealTimeMicrophoneCarriesTheSinger) {
  const Singer singer(Sound::Tone(700, 1));
  WAVEFORMATEX format = kFloatStereo;
  const DSCBUFFERDESC description{sizeof(description), 0, format.nAvgBytesPerSec / 2, 0, &format};
  base::ComPtr<IDirectSoundCapture> capture;
  base::ComPtr<IDirectSoundCaptureBuffer> buffer;
  ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &capture, nullptr), S_OK);
  ASSERT_EQ(capture->CreateCaptureBuffer(&description, &buffer, nullptr), S_OK);
  ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), S_OK);
  EXPECT_TRUE(WaitUntil([&] {
    void* data;
    DWORD size;
    if (FAILED(buffer->Lock(0, description.dwBufferBytes, &data, &size, nullptr, nullptr, 0)))
      return false;
    const auto* samples = static_cast<const float*>(data);
    const Sound captured{.samples{samples, samples + size / sizeof(float)}};
    buffer->Unlock(data, size, nullptr, 0);
    return std::abs(captured.ToneLevel(700) - 0.5) < 0.01;
  }));
}

TEST(RigTest, ScreenshotShowsAWindow) {
  const WNDCLASSW red{.lpfnWndProc = DefWindowProcW,
                      .hbrBackground = CreateSolidBrush(RGB(200, 10, 30)),
                      .lpszClassName = L"Red"};
  RegisterClassW(&red);
  const HWND window = CreateWindowW(L"Red", L"", WS_POPUP | WS_VISIBLE, 100, 50, 64, 64, nullptr,
                                    nullptr, nullptr, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return Screenshot().At(window, 63, 63) == RGB(200, 10, 30); }));
  EXPECT_EQ(Screenshot().At(window, 64, 63), RGB(0, 0, 0));
}

}  // namespace
}  // namespace tarvo::test
