// The singing control over the rig's devices. Wine tells no one of devices that come and go, so
// these tests unplug a device and then tell the control themselves, as the system would.

#include <gtest/gtest.h>

#include <mmdeviceapi.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "karaoke/device_notify.h"
#include "karaoke/singing_control.h"
#include "support/rig.h"
#include "support/singing_observer.h"
#include "support/sound.h"
#include "support/sound_devices.h"

namespace tarvo::test {
namespace {

using enum DeviceNotify::DeviceState;
using enum Device;

// The observer is declared before the control, which holds a plain pointer to it, so the control
// is destroyed first. Each wait names the next event of one fixed sequence, and the last line then
// checks that nothing was left over.
TEST(SingingControl, RealTimeADeviceInUseThatGoesAwayAndReturnsStopsAndRestartsTheMonitoring) {
  const Singer singer(Sound::Tone(440, 1), kMicrophone);
  Listener speaker(kSpeaker);
  const auto observer = MakeHostObject<SingingObserver>();
  SingingControl control(observer.get());
  control.Start();
  ASSERT_TRUE(observer->WaitFor({SingingEvent::kMicrophoneFound, true}));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStarted));
  // Choosing an output restarts the monitoring, so both its stop and its start are awaited here.
  // Left out, they could be mistaken for the stop and start that the microphone causes below.
  control.SelectRenderDevice(DeviceName(kSpeaker));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStopped));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStarted));
  ASSERT_TRUE(speaker.WaitForTone(440));

  // Only the devices in use matter; the next events would come after any of these.
  control.OnDeviceStateChanged(L"{0.0.1.00000000}.{1}", DeviceName(kSecondMicrophone), kUnplugged);
  // One capture and one render device are reported gone, so that both kinds are tried. A control
  // that failed to compare names would stop here and leave an extra event for the final check.
  control.OnDeviceStateChanged(L"{0.0.0.00000000}.{2}", DeviceName(kSecondSpeaker), kDisabled);

  Unplug(kMicrophone);
  // The same name comes back with kActive below, which is how the control can tell that the device
  // it lost has returned.
  control.OnDeviceStateChanged(L"{0.0.1.00000000}.{3}", DeviceName(kMicrophone), kUnplugged);
  EXPECT_TRUE(observer->WaitForState(kMonitoringStopped));
  EXPECT_TRUE(observer->WaitForState(kSingingDeviceLost));
  EXPECT_TRUE(speaker.WaitForSilence());

  PlugIn(kMicrophone);
  control.OnDeviceStateChanged(L"{0.0.1.00000000}.{3}", DeviceName(kMicrophone), kActive);
  // Stopping is reported whether or not it was running.
  EXPECT_TRUE(observer->WaitForState(kMonitoringStopped));
  EXPECT_TRUE(observer->WaitForState(kMonitoringStarted));
  EXPECT_TRUE(speaker.WaitForTone(440));
  observer->ExpectNoMoreEvents();
}

// The microphone is only reported as disabled and stays plugged in, so what ends the recording is
// the notification and not a failing capture.
TEST(SingingControl, RealTimeADeviceInUseThatGoesAwayEndsTheRecordingFirst) {
  const Singer singer(Sound::Tone(440, 1), kMicrophone);
  const auto observer = MakeHostObject<SingingObserver>();
  const std::filesystem::path path = TempDir() / "song.m4a";
  SingingControl control(observer.get());
  control.Start();
  ASSERT_TRUE(observer->WaitFor({SingingEvent::kMicrophoneFound, true}));
  ASSERT_TRUE(observer->WaitForState(kMonitoringStarted));
  control.StartRecording(path.wstring());
  ASSERT_TRUE(observer->WaitForState(kRecordingStarted));
  // A second of the singer, by the meter.
  control.EnableLevelMeter(true);
  ASSERT_TRUE(observer->WaitForLevel([](int level) { return level > 50; }));
  // The baseline is taken once the level has passed 50, so the reports counted from here follow
  // the singer's first sound. If it is 7, the wait ends at 108.
  const int from = observer->levels_reported();
  ASSERT_TRUE(WaitUntil([&] { return observer->levels_reported() > from + 100; }));

  control.OnDeviceStateChanged(L"{0.0.1.00000000}.{3}", DeviceName(kMicrophone), kDisabled);
  // The order matters: the recording must be closed before the monitoring stops and the loss is
  // reported. The file is decoded only after these waits, when it should be whole.
  EXPECT_TRUE(observer->WaitForState(kRecordingStopped));
  EXPECT_TRUE(observer->WaitForState(kMonitoringStopped));
  EXPECT_TRUE(observer->WaitForState(kSingingDeviceLost));
  // Complete, with the singer in it.
  EXPECT_GT(Sound::Decode(path).ToneLevel(440), 0.1);
  observer->ExpectNoMoreEvents();
}

// Hears what DeviceNotify passes on.
struct DeviceChanges : DeviceNotify::DeviceNotifyCallBack {
  // The endpoint ID is dropped. The name is copied into a string, so the entry stays valid after
  // the caller's pointer is gone.
  void OnDeviceStateChanged(const wchar_t*, const wchar_t* name,
                            DeviceNotify::DeviceState state) override {
    seen.emplace_back(name, state);
  }
  std::vector<std::pair<std::wstring, DeviceNotify::DeviceState>> seen;
};

// The test plays the system's part: it registers for real, then calls the notification methods
// itself with an endpoint ID that the system gave out.
TEST(DeviceNotify, PassesOnTheFourEndpointStatesByFriendlyName) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  // This outlives the inner block, because DeviceNotify is built on a reference to it. The block
  // also releases the COM pointers before CoUninitialize runs.
  DeviceChanges changes;
  {
    const ComPtr<DeviceNotify> notify = MakeCom<DeviceNotify>(changes);
    ASSERT_TRUE(notify->Register());
    // A second registration is refused while the first one stands.
    EXPECT_FALSE(notify->Register());

    // The speaker, as the system names it.
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()),
              S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
    wchar_t* id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    // GetId allocates the string for the caller, so it is copied before it is freed.
    const std::wstring endpoint = id;
    CoTaskMemFree(id);

    IMMNotificationClient& client = *notify;
    // The four endpoint states are the single bits 1, 2, 4 and 8. The 3 between them combines two
    // bits and is no state of its own, so it must be answered with S_OK but not passed on.
    for (const DWORD state :
         std::initializer_list<DWORD>{DEVICE_STATE_ACTIVE, 3, DEVICE_STATE_DISABLED,
                                      DEVICE_STATE_NOTPRESENT, DEVICE_STATE_UNPLUGGED}) {
      EXPECT_EQ(client.OnDeviceStateChanged(endpoint.c_str(), state), S_OK);
    }
    // An endpoint that cannot be found has no friendly name to pass on, and a change of the
    // default device is no change of state. Both succeed without a callback.
    EXPECT_EQ(client.OnDeviceStateChanged(L"{no such endpoint}", DEVICE_STATE_ACTIVE), S_OK);
    EXPECT_EQ(client.OnDefaultDeviceChanged(eRender, eConsole, endpoint.c_str()), S_OK);
    notify->Unregister();
  }
  // Seven calls went in: five states, one unknown endpoint and one default change. Four may come
  // out, and the assertion guards the indexing below.
  ASSERT_EQ(changes.seen.size(), 4u);
  EXPECT_FALSE(changes.seen[0].first.empty());
  const std::vector<DeviceNotify::DeviceState> states = {
      changes.seen[0].second, changes.seen[1].second, changes.seen[2].second,
      changes.seen[3].second};
  EXPECT_EQ(states, (std::vector{kActive, kDisabled, kNotPresent, kUnplugged}));
  CoUninitialize();
}

}  // namespace
}  // namespace tarvo::test
