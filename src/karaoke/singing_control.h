#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/timer.h"
#include "base/waitable_event.h"
#include "karaoke/device_notify.h"
#include "karaoke/mic_playback.h"
#include "runtime/se_translated_thread.h"
#include "trplayer/singing_control.h"

namespace tarvo {

class ASPManager;
class MixControl;

// One player's karaoke. Its methods may be called from any thread: the device work is posted to the
// thread "Singing Control", which also reports to the observer. Destroying it completes a running
// recording.
class SingingControl final : private IVolumeCallback, public DeviceNotify::DeviceNotifyCallBack {
 public:
  // `observer` may be null.
  explicit SingingControl(ISingingCallback* observer);
  ~SingingControl();

  // The playback mode until one is set: the processed voice from Windows Vista on, else the sound
  // card's own microphone line.
  static MicPlayback::PlaybackMode DefaultPlaybackMode();

  void Start();

  void SelectCaptureDevice(std::wstring name);
  void SelectRenderDevice(std::wstring name);
  // These four wait until the devices have been looked for. False when there are none.
  bool EnumCaptureDevices(IWideStringReceiver* receiver) const;
  bool EnumRenderDevices(IWideStringReceiver* receiver) const;
  void GetCaptureDevice(IWideStringReceiver* receiver) const;
  void GetRenderDevice(IWideStringReceiver* receiver) const;

  void EnableLevelMeter(bool enable);
  void StartRecording(std::wstring path);
  void StopRecording();

  void SetPlaybackMode(MicPlayback::PlaybackMode mode);
  void SetMicVolume(int percent);
  void SetNoiseSuppression(bool enable);
  void SetEchoCancellation(bool enable);
  void SetAccompanimentVolume(int percent);

  // From the system, on a thread of its own: a device in use that goes away stops the monitoring,
  // and monitoring starts again when it returns. Where the system tells nothing, a stream that
  // stops delivering the microphone counts as a device gone away, and the stream is tried again
  // every so often until it delivers.
  void OnDeviceStateChanged(const wchar_t* device_id, const wchar_t* friendly_name,
                            DeviceNotify::DeviceState state) override;

  int mic_volume() const { return mic_volume_; }
  bool noise_suppression() const { return noise_suppression_; }
  bool echo_cancellation() const { return echo_cancellation_; }

 private:
  // What other threads may know of the devices of one direction.
  struct DeviceNames {
    std::vector<std::wstring> all;
    std::wstring selected;
  };

  void OnVolume(int level) override;

  // A copy of `names`, once the thread has filled them in.
  DeviceNames WaitForNames(const DeviceNames& names) const;
  bool EnumDevices(const DeviceNames& names, IWideStringReceiver* receiver) const;

  // The rest runs on the thread.
  void ThreadInit();
  void ThreadCleanup();
  void PublishDeviceNames();
  void DoStartMonitoring();
  void DoStopMonitoring();
  void DoSelectCaptureDevice(const std::wstring& name);
  void DoSelectRenderDevice(const std::wstring& name);
  void FinishSelection(bool name_is_known);
  void DoStartRecording(const std::wstring& path);
  void DoStopRecording();
  void ApplyAudioProcessing();
  void DoDeviceStateChanged(const std::wstring& name, DeviceNotify::DeviceState state);
  void LoseDevice();
  void OnWatchdog();
  void TryDeviceAgain();
  void ReportState(SingingState state) const;

  const ComPtr<ISingingCallback> observer_;
  const std::shared_ptr<ASPManager> asp_manager_;

  std::atomic<int> mic_volume_ = 100;
  std::atomic<int> accompaniment_volume_ = 100;
  std::atomic<bool> echo_cancellation_ = false;
  std::atomic<bool> noise_suppression_ = false;

  base::WaitableEvent initialized_;
  std::atomic<bool> ready_ = false;  // The monitor has opened.
  mutable base::Lock names_lock_;
  DeviceNames capture_names_;
  DeviceNames render_names_;

  // The thread's own.
  MicPlayback::PlaybackMode playback_mode_;
  bool monitoring_ = false;
  ComPtr<DeviceNotify> device_notify_;
  std::unique_ptr<MicPlayback> mic_;
  std::shared_ptr<MixControl> mixer_;
  // Watches the stream: the count of frames captured at its last tick, and the ticks since it last
  // changed.
  base::RepeatingTimer watchdog_;
  uint64_t last_captured_ = 0;
  int still_ticks_ = 0;
  // The device in use went away; a quiet start of the stream waits to see whether it is back.
  bool device_lost_ = false;
  bool trying_again_ = false;

  SETranslatedThread thread_{"Singing Control"};
};

}  // namespace tarvo
