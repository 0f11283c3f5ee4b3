// The volume of the host's audio session on the system's mixer, which every player resets.

#include <windows.h>

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <gmock/gmock.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/method_patch.h"
#include "support/test_player.h"

namespace tarvo::test {
namespace {

using enum Event;

// The session of this process on the default output device.
base::ComPtr<ISimpleAudioVolume> SessionVolume() {
  base::ComPtr<IMMDeviceEnumerator> enumerator;
  EXPECT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                             __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()),
            S_OK);
  base::ComPtr<IMMDevice> device;
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
  base::ComPtr<IAudioSessionManager> sessions;
  EXPECT_EQ(
      device->Activate(__uuidof(IAudioSessionManager), CLSCTX_ALL, nullptr, sessions.PutVoid()),
      S_OK);
  base::ComPtr<ISimpleAudioVolume> volume;
  EXPECT_EQ(sessions->GetSimpleAudioVolume(nullptr, FALSE, &volume), S_OK);
  return volume;
}

// What the process's session objects are told. Wine keeps a volume in each of them, not one for
// the session, so the calls are watched on the class's methods.
struct SessionCalls {
  std::mutex mutex;
  std::vector<float> volumes;
  std::vector<BOOL> mutes;
  std::string order;  // 'm' for each mute, 'v' for each volume.
};
SessionCalls calls;

using SetMasterVolumeFn = HRESULT __stdcall(ISimpleAudioVolume*, float, LPCGUID);
using SetMuteFn = HRESULT __stdcall(ISimpleAudioVolume*, BOOL, LPCGUID);
SetMasterVolumeFn* set_master_volume = nullptr;
SetMuteFn* set_mute = nullptr;

HRESULT __stdcall WatchedSetMasterVolume(ISimpleAudioVolume* self, float level, LPCGUID context) {
  {
    std::lock_guard hold(calls.mutex);
    calls.volumes.push_back(level);
    calls.order += 'v';
  }
  return set_master_volume(self, level, context);
}

HRESULT __stdcall WatchedSetMute(ISimpleAudioVolume* self, BOOL mute, LPCGUID context) {
  {
    std::lock_guard hold(calls.mutex);
    calls.mutes.push_back(mute);
    calls.order += 'm';
  }
  // Long enough for another reset that is not held off to come between.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return set_mute(self, mute, context);
}

class SessionVolumeTest : public testing::TestWithParam<Generation> {
 protected:
  SessionVolumeTest() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    session_ = SessionVolume();
    set_master_volume = PatchMethod(session_.get(), 3, &WatchedSetMasterVolume);
    set_mute = PatchMethod(session_.get(), 5, &WatchedSetMute);
  }

  // Once a player has opened a file, its thread has done what it does first.
  void OpenAPlayer() {
    TestPlayer player(GetParam());
    player.Open(Fixture("session-tone.wav", "ffmpeg -v error -f lavfi -i sine=500:d=1 $OUT"));
    ASSERT_TRUE(player.WaitFor(kOpened));
  }

  base::ComPtr<ISimpleAudioVolume> session_;
};
INSTANTIATE_FOR_BOTH_GENERATIONS(SessionVolumeTest);

TEST_P(SessionVolumeTest, APlayerPutsItsSessionAtFullVolume) {
  // The patch is in place for the session of the kernel too.
  session_->SetMasterVolume(0.25f, nullptr);
  session_->SetMute(TRUE, nullptr);
  OpenAPlayer();
  std::lock_guard hold(calls.mutex);
  EXPECT_THAT(calls.volumes, testing::ElementsAre(0.25f, 1.0f));
  EXPECT_THAT(calls.mutes, testing::ElementsAre(TRUE, FALSE));
}

TEST_P(SessionVolumeTest, PlayersMadeAtOnceResetTheSessionOneAfterTheOther) {
  {
    TestPlayer first(GetParam());
    TestPlayer second(GetParam());
    const std::filesystem::path file =
        Fixture("session-tone.wav", "ffmpeg -v error -f lavfi -i sine=500:d=1 $OUT");
    first.Open(file);
    second.Open(file);
    ASSERT_TRUE(second.WaitFor(kOpened));
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard hold(calls.mutex);
      return calls.order.size() == 4;
    }));
  }
  std::lock_guard hold(calls.mutex);
  EXPECT_EQ(calls.order, "mvmv");
  EXPECT_THAT(calls.volumes, testing::Each(1.0f));
}

TEST_P(SessionVolumeTest, WithAnAudioHookLoadedTheMixerIsLeftAlone) {
  ASSERT_TRUE(LoadLibraryW((BinDir() / "audiohook.dll").c_str()));
  OpenAPlayer();
  std::lock_guard hold(calls.mutex);
  EXPECT_THAT(calls.volumes, testing::IsEmpty());
  EXPECT_THAT(calls.mutes, testing::IsEmpty());
}

}  // namespace
}  // namespace tarvo::test
