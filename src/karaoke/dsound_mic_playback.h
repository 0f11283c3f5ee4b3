#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/waitable_event.h"
#include "dsound_audio/duplex_audio.h"
#include "karaoke/mic_playback.h"
#include "karaoke/voice_processor.h"

namespace tarvo {

// The microphone monitor on a full-duplex DirectSound stream.
class DSoundMicPlaybackImp final : public MicPlayback {
 public:
  ~DSoundMicPlaybackImp() override { Stop(); }

  bool Open(bool echo_cancellation, bool noise_suppression, bool gain_control) override;
  bool IsMicrophoneFound() const override { return microphone_found_; }

  void RefreshDevices() override;
  std::vector<std::wstring> GetCaptureDeviceNames() const override { return capture_.Names(); }
  std::vector<std::wstring> GetRenderDeviceNames() const override { return render_.Names(); }
  std::wstring GetCaptureDeviceName() const override { return capture_.selected; }
  std::wstring GetRenderDeviceName() const override { return render_.selected; }
  bool SelectCaptureDevice(const std::wstring& name) override { return capture_.Select(name); }
  bool SelectRenderDevice(const std::wstring& name) override { return render_.Select(name); }

  void EnableEchoCancellation(bool enable) override { voice_.EnableEchoCancellation(enable); }
  void EnableNoiseSuppression(bool enable) override { voice_.EnableNoiseSuppression(enable); }
  void EnableGainControl(bool enable) override { voice_.EnableGainControl(enable); }
  void SetPlaybackMode(PlaybackMode mode) override;
  void SetVolume(int percent) override { volume_ = percent; }

  bool Start() override;
  void Stop() override;
  bool Restart() override;
  bool IsRunning() const override { return duplex_->isStreamRunning(); }
  uint64_t CapturedFrames() const override { return duplex_->getInputFramesCaptured(); }

  void SetRecordCallback(IRecordCallback* callback) override;
  void SetVolumeCallback(IVolumeCallback* callback) override;

 private:
  // The devices of one direction.
  struct DeviceList {
    struct Device {
      std::wstring name;
      unsigned id;  // The duplex layer's.
    };

    std::vector<std::wstring> Names() const;
    bool Select(const std::wstring& name);
    // Names no device while the selected one is away.
    StreamParameters SelectedParameters() const;

    std::vector<Device> devices;
    std::wstring selected;
  };

  void SelectDefaultMicrophone();

  // These two run on the thread "DSoundAudio".
  void OnAudio(void* output, void* input, unsigned status);
  void ProcessCapture(VoiceProcessor::Block block, int64_t captured_at);

  DeviceList capture_;
  DeviceList render_;
  bool microphone_found_ = false;

  VoiceProcessor voice_;
  std::atomic<int> volume_ = 100;
  std::atomic<PlaybackMode> mode_ = PlaybackMode::kSoftware;
  bool awaiting_first_block_ = false;
  base::WaitableEvent first_block_;

  // Each lock is held while its callback runs.
  base::Lock record_lock_;
  IRecordCallback* record_callback_ = nullptr;
  base::Lock level_lock_;
  IVolumeCallback* level_callback_ = nullptr;

  DuplexAudio duplex_;
};

}  // namespace tarvo
