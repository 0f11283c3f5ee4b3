#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "karaoke/mic_callbacks.h"

namespace tarvo {

// The microphone monitor: captures the singer, cleans the voice up, passes it to the callbacks and
// plays it back. Used on one thread.
class MicPlayback {
 public:
  enum class PlaybackMode {
    kSilent = -1,   // The singer hears nothing.
    kHardware = 0,  // The singer hears the sound card's own microphone line.
    kSoftware = 1,  // The singer hears the processed voice.
  };

  // Names are cut to this many characters.
  static constexpr std::size_t kMaxNameLength = 127;

  virtual ~MicPlayback() = default;

  // False when the system has no sound device. Selects the first output and the likeliest
  // microphone.
  virtual bool Open(bool echo_cancellation, bool noise_suppression, bool gain_control) = 0;
  virtual bool IsMicrophoneFound() const = 0;

  // Lists the devices anew. The selected ones stay selected by name, even while they are away.
  virtual void RefreshDevices() = 0;
  virtual std::vector<std::wstring> GetCaptureDeviceNames() const = 0;
  virtual std::vector<std::wstring> GetRenderDeviceNames() const = 0;
  // The selected device's name; empty when there was none to select.
  virtual std::wstring GetCaptureDeviceName() const = 0;
  virtual std::wstring GetRenderDeviceName() const = 0;
  // For the next Start. False, and nothing changes, for a name that is not listed.
  virtual bool SelectCaptureDevice(const std::wstring& name) = 0;
  virtual bool SelectRenderDevice(const std::wstring& name) = 0;

  virtual void EnableEchoCancellation(bool enable) = 0;
  virtual void EnableNoiseSuppression(bool enable) = 0;
  virtual void EnableGainControl(bool enable) = 0;
  virtual void SetPlaybackMode(PlaybackMode mode) = 0;
  virtual void SetVolume(int percent) = 0;

  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Stops, starts, and waits up to a second for the first block.
  virtual bool Restart() = 0;
  // Whether the stream runs.
  virtual bool IsRunning() const = 0;
  // How far the microphone has been seen to move since the stream started, in frames: the same
  // count on two calls a while apart means that the stream has stalled or failed.
  virtual uint64_t CapturedFrames() const = 0;

  // Null removes one. The callback replaced is not running, and never runs again, on return.
  virtual void SetRecordCallback(IRecordCallback* callback) = 0;
  virtual void SetVolumeCallback(IVolumeCallback* callback) = 0;
};

}  // namespace tarvo
