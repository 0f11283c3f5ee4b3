/*
 * Runs one player's microphone monitoring and recording as tasks on a single thread, so the state
 * of the stream needs no lock. Settings that other threads write are atomics, stored first and
 * applied by a posted task; device names are shared under names_lock_. ThreadInit opens the
 * monitor, publishes the names and signals initialized_, which the name getters wait for. A
 * recording is a MixControl fed by both the microphone and the ASP manager, and it is always
 * closed before the monitoring under it is stopped. A lost device is noticed through system
 * notifications or through a watchdog that sees the frame count stand still.
 */
#include "karaoke/singing_control.h"

#include <utility>

#include "audio/asp/asp_manager.h"
#include "base/scope_exit.h"
#include "base/windows_version.h"
#include "karaoke/dsound_mic_playback.h"
#include "karaoke/endpoints.h"
#include "karaoke/mix_control.h"

namespace tarvo {
namespace {

constexpr int kUnknownDeviceName = 0;

using namespace std::chrono_literals;

// A stream whose microphone has not moved for kStallTicks has lost its device. One that is tried
// again gets as long to deliver, with its half second of warming up on top.
constexpr auto kWatchdogPeriod = 250ms;
// Four ticks of 250 ms make one second without a new frame; a retry gets six, or 1.5 s.
constexpr int kStallTicks = 4;
constexpr int kRetryTicks = kStallTicks + 2;

// DirectSound and COM fail without setting the thread's error code, and 0 would read as
// kUnknownDeviceName, or as success.
int LastSystemError() {
  // Callers set the code to ERROR_SUCCESS before the steps that may fail, or an old error of this
  // thread could be reported as the cause.
  const DWORD code = GetLastError();
  return static_cast<int>(code != ERROR_SUCCESS ? code : ERROR_OPEN_FAILED);
}

}  // namespace

MicPlayback::PlaybackMode SingingControl::DefaultPlaybackMode() {
  return base::IsVistaOrLater() ? MicPlayback::PlaybackMode::kSoftware
                                : MicPlayback::PlaybackMode::kHardware;
}

SingingControl::SingingControl(ISingingCallback* observer)
    : observer_(observer),
      asp_manager_(ASPManager::GetInstance()),
      playback_mode_(DefaultPlaybackMode()) {
  thread_.Start();
  // If the task cannot be posted, ThreadInit never signals, and a getter of names would wait
  // forever.
  if (!thread_.PostTask([this] { ThreadInit(); })) initialized_.Signal();
}

SingingControl::~SingingControl() {
  thread_.PostTask([this] { ThreadCleanup(); });
  thread_.Stop();
}

void SingingControl::Start() {
  thread_.PostTask([this] { DoStartMonitoring(); });
}

void SingingControl::SelectCaptureDevice(std::wstring name) {
  thread_.PostTask([this, name = std::move(name)] { DoSelectCaptureDevice(name); });
}

void SingingControl::SelectRenderDevice(std::wstring name) {
  thread_.PostTask([this, name = std::move(name)] { DoSelectRenderDevice(name); });
}

bool SingingControl::EnumCaptureDevices(IWideStringReceiver* receiver) const {
  return EnumDevices(capture_names_, receiver);
}

bool SingingControl::EnumRenderDevices(IWideStringReceiver* receiver) const {
  return EnumDevices(render_names_, receiver);
}

void SingingControl::GetCaptureDevice(IWideStringReceiver* receiver) const {
  if (receiver) receiver->ReceiveValue(WaitForNames(capture_names_).selected.c_str());
}

void SingingControl::GetRenderDevice(IWideStringReceiver* receiver) const {
  if (receiver) receiver->ReceiveValue(WaitForNames(render_names_).selected.c_str());
}

SingingControl::DeviceNames SingingControl::WaitForNames(const DeviceNames& names) const {
  // Wait first, lock second: ThreadInit takes names_lock_ to publish the names before it signals,
  // so waiting with the lock held would deadlock.
  base::WaitAnsweringSentMessages(initialized_.handle());
  base::AutoLock hold(names_lock_);
  return names;
}

bool SingingControl::EnumDevices(const DeviceNames& names, IWideStringReceiver* receiver) const {
  if (!receiver) return false;
  // The receiver is the host's code, so it is called on a copy, with the lock already released.
  const DeviceNames copy = WaitForNames(names);
  for (const std::wstring& name : copy.all) receiver->ReceiveItem(name.c_str());
  return ready_;
}

void SingingControl::EnableLevelMeter(bool enable) {
  if (!observer_) return;
  thread_.PostTask([this, enable] {
    if (mic_) mic_->SetVolumeCallback(enable ? this : nullptr);
  });
}

void SingingControl::StartRecording(std::wstring path) {
  thread_.PostTask([this, path = std::move(path)] { DoStartRecording(path); });
}

void SingingControl::StopRecording() {
  thread_.PostTask([this] { DoStopRecording(); });
}

void SingingControl::SetPlaybackMode(MicPlayback::PlaybackMode mode) {
  thread_.PostTask([this, mode] {
    playback_mode_ = mode;
    if (mic_) mic_->SetPlaybackMode(mode);
  });
}

void SingingControl::SetMicVolume(int percent) {
  // Stored before the post, so that mic_volume() shows it at once and ThreadInit finds it if the
  // monitor is not open yet. The task reads the member, not the argument: after quick calls with
  // 40 and 70, both tasks may apply 70.
  mic_volume_ = percent;
  thread_.PostTask([this] {
    if (mic_) mic_->SetVolume(mic_volume_);
  });
}

void SingingControl::SetNoiseSuppression(bool enable) {
  noise_suppression_ = enable;
  thread_.PostTask([this] { ApplyAudioProcessing(); });
}

void SingingControl::SetEchoCancellation(bool enable) {
  echo_cancellation_ = enable;
  thread_.PostTask([this] { ApplyAudioProcessing(); });
}

void SingingControl::SetAccompanimentVolume(int percent) {
  accompaniment_volume_ = percent;
  thread_.PostTask([this] {
    if (mixer_) mixer_->SetVolume(accompaniment_volume_);
  });
}

void SingingControl::OnVolume(int level) {
  if (observer_) observer_->OnVolumeLevel(level);
}

void SingingControl::OnDeviceStateChanged(const wchar_t*, const wchar_t* friendly_name,
                                          DeviceNotify::DeviceState state) {
  // The name is copied because the task runs after this call may have returned, and cut to the
  // length limit of the monitor's names, with which DoDeviceStateChanged compares it.
  thread_.PostTask(
      [this, state, name = std::wstring(friendly_name).substr(0, MicPlayback::kMaxNameLength)] {
        DoDeviceStateChanged(name, state);
      });
}

void SingingControl::ThreadInit() {
  {
    // Before the observer is called, which may well ask for the names.
    const base::ScopeExit signal([this] { initialized_.Signal(); });
    base::EnterSingleThreadedApartment();
    device_notify_ = MakeCom<DeviceNotify>(static_cast<DeviceNotifyCallBack&>(*this));
    device_notify_->Register();

    mic_ = std::make_unique<DSoundMicPlaybackImp>();
    // On failure the waiting getters are still released, but they find empty names and ready_
    // false; the watchdog is not started and the observer does not hear of a microphone.
    if (!mic_->Open(echo_cancellation_, noise_suppression_, /*gain_control=*/false)) return;
    PublishDeviceNames();
    mic_->SetVolume(mic_volume_);
    ready_ = true;
    watchdog_.Start(kWatchdogPeriod, [this] { OnWatchdog(); });
  }
  if (observer_) observer_->OnMicrophoneFound(mic_->IsMicrophoneFound());
}

void SingingControl::ThreadCleanup() {
  watchdog_.Stop();
  if (device_notify_) device_notify_->Unregister();
  // Needs mic_, from which it takes back the record callback, so it comes before the reset; mic_
  // in turn goes before the apartment is left.
  DoStopRecording();
  mic_.reset();
  base::LeaveSingleThreadedApartment();
}

void SingingControl::PublishDeviceNames() {
  base::AutoLock hold(names_lock_);
  capture_names_ = {mic_->GetCaptureDeviceNames(), mic_->GetCaptureDeviceName()};
  render_names_ = {mic_->GetRenderDeviceNames(), mic_->GetRenderDeviceName()};
}

void SingingControl::DoStartMonitoring() {
  if (monitoring_) return;
  // A fresh start forgets an earlier loss, so that ticks counted on the old stream do not condemn
  // the new one.
  device_lost_ = trying_again_ = false;
  still_ticks_ = 0;
  if (mic_) {
    ApplyAudioProcessing();
    mic_->SetPlaybackMode(playback_mode_);
    SetLastError(ERROR_SUCCESS);
    monitoring_ = mic_->Start();
  }
  if (monitoring_) {
    ReportState(kMonitoringStarted);
  } else if (observer_) {
    observer_->OnError(LastSystemError());
  }
}

void SingingControl::DoStopMonitoring() {
  // Callers have checked mic_. The stop is reported even when monitoring was not running.
  monitoring_ = false;
  mic_->Stop();
  ReportState(kMonitoringStopped);
}

void SingingControl::DoSelectCaptureDevice(const std::wstring& name) {
  // Choosing the device already in use does nothing, so it does not cut off a running recording.
  if (mic_ && name != mic_->GetCaptureDeviceName())
    FinishSelection(mic_->SelectCaptureDevice(name));
}

void SingingControl::DoSelectRenderDevice(const std::wstring& name) {
  if (mic_ && name != mic_->GetRenderDeviceName()) FinishSelection(mic_->SelectRenderDevice(name));
}

void SingingControl::FinishSelection(bool name_is_known) {
  if (!name_is_known) {
    if (observer_) observer_->OnError(kUnknownDeviceName);
    return;
  }
  // Published before the stops and the start, whose reports may lead the observer to ask for the
  // names. Monitoring is started even if it was not running before; a recording that was stopped
  // is not resumed.
  PublishDeviceNames();
  DoStopRecording();
  DoStopMonitoring();
  DoStartMonitoring();
}

void SingingControl::DoStartRecording(const std::wstring& path) {
  DoStopRecording();
  SetLastError(ERROR_SUCCESS);
  const std::shared_ptr<MixControl> mixer = MixControl::Create(path);
  // A stream that runs already goes on, so that the singer goes on hearing the voice.
  if (!mixer || !mic_ || !(mic_->IsRunning() || mic_->Restart())) {
    // mixer_ is not set yet, so the new mixer goes with this scope and its destructor closes the
    // file.
    if (observer_) observer_->OnRecordError(LastSystemError());
    return;
  }
  mixer_ = mixer;
  // Volume and latencies are set before either source is connected, so that they hold from the
  // first block.
  mixer->SetVolume(accompaniment_volume_);
  // The player's sound goes to the system's output unless the host chose another.
  mixer->SetDeviceLatencies(EndpointStreamLatency(eRender, {}),
                            EndpointStreamLatency(eCapture, mic_->GetCaptureDeviceName()));
  // A bare pointer: mixer_ keeps the object alive until DoStopRecording has taken the callback
  // back. The ASP manager gets a share of its own.
  mic_->SetRecordCallback(mixer.get());
  asp_manager_->SetBranchCallback(mixer);
  ReportState(kRecordingStarted);
}

void SingingControl::DoStopRecording() {
  // Makes the call harmless without a recording, so other steps can call it unconditionally.
  if (!mixer_) return;
  mic_->SetRecordCallback(nullptr);
  asp_manager_->SetBranchCallback(nullptr);
  // The manager may hold the mixer a little longer, but the host is about to hear of a whole file.
  std::exchange(mixer_, nullptr)->Close();
  ReportState(kRecordingStopped);
}

void SingingControl::ApplyAudioProcessing() {
  if (!mic_) return;
  mic_->EnableEchoCancellation(echo_cancellation_);
  mic_->EnableNoiseSuppression(noise_suppression_);
}

void SingingControl::DoDeviceStateChanged(const std::wstring& name,
                                          DeviceNotify::DeviceState state) {
  if (!mic_) return;
  mic_->RefreshDevices();
  PublishDeviceNames();
  // A change of some other device only refreshes the lists; the running stream and recording go
  // on.
  if (name != mic_->GetCaptureDeviceName() && name != mic_->GetRenderDeviceName()) return;
  DoStopRecording();
  DoStopMonitoring();
  if (state == DeviceNotify::DeviceState::kActive) {
    DoStartMonitoring();
  } else {
    // The system tells when it is back.
    ReportState(kSingingDeviceLost);
  }
}

void SingingControl::LoseDevice() {
  DoStopRecording();
  DoStopMonitoring();
  ReportState(kSingingDeviceLost);
  // Makes OnWatchdog go on trying. The loss of a device that the system reported does not set
  // this, as its return is expected to be reported too.
  device_lost_ = true;
}

void SingingControl::OnWatchdog() {
  if (!mic_ || !(monitoring_ || device_lost_)) return;
  const uint64_t captured = mic_->CapturedFrames();
  // Counts ticks in a row without a new frame; one changed count sets it back to 0.
  still_ticks_ = captured == last_captured_ ? still_ticks_ + 1 : 0;
  last_captured_ = captured;
  // Start succeeding is not enough, only frames count. TryDeviceAgain set the remembered count to
  // 0, so a tick that finds 441 frames sees a change and ends the loss, while a count still at 0
  // adds to still_ticks_ until the next try.
  if (trying_again_ && still_ticks_ == 0 && captured > 0) {
    // Back: what a device that comes back active does.
    trying_again_ = false;
    device_lost_ = false;
    // The stream already runs, so only the state is set; DoStartMonitoring would call Start a
    // second time.
    monitoring_ = true;
    ReportState(kMonitoringStarted);
  } else if (monitoring_ && still_ticks_ >= kStallTicks) {
    LoseDevice();
  } else if (device_lost_ && (!trying_again_ || still_ticks_ >= kRetryTicks)) {
    TryDeviceAgain();
  }
}

void SingingControl::TryDeviceAgain() {
  mic_->Stop();
  still_ticks_ = 0;
  last_captured_ = 0;
  // When Start fails this stays false, and the next tick tries again without waiting for
  // kRetryTicks. Failed tries are not reported to the observer.
  trying_again_ = mic_->Start();
}

void SingingControl::ReportState(SingingState state) const {
  if (observer_) observer_->OnStateChanged(state);
}

}  // namespace tarvo
