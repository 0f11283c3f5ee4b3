// Karaoke: monitoring the microphone, and recording the singer mixed with what plays.
#pragma once

#include <unknwn.h>

#include "trplayer/media_info.h"

namespace tarvo {

enum SingingState : int {
  kMonitoringStarted = 0,
  kRecordingStarted = 1,
  kRecordingStopped = 2,
  kMonitoringStopped = 3,
  // The microphone or the output in use was unplugged or disabled, or stopped delivering sound.
  // Monitoring starts again (kMonitoringStarted) once the device is back.
  kSingingDeviceLost = 4,
};

// Implemented by the host. Called on the karaoke thread unless noted.
struct ISingingCallback : IUnknown {
  virtual void __stdcall OnMicrophoneFound(bool found) = 0;
  // Monitoring could not start (a system error code), or a device name is unknown (0).
  virtual void __stdcall OnError(int code) = 0;
  // The microphone's level, 0-100, while the level meter is on. Called on the audio thread.
  virtual void __stdcall OnVolumeLevel(int level) = 0;
  // A recording could not start (a system error code).
  virtual void __stdcall OnRecordError(int code) = 0;
  // `state` is a SingingState.
  virtual void __stdcall OnStateChanged(int state) = 0;
};

// Answered by both player generations; call it on the thread that drives the player. Outside
// Create and Destroy, the methods do nothing and the getters give their defaults. Setters return at
// once and report through ISingingCallback; the device lists and names wait until the devices have
// been opened.
struct ISingingControl : IUnknown {
  static constexpr IID kIid = {
      0x09780FF7, 0xFB95, 0x437D, {0x9E, 0x20, 0xA3, 0x44, 0x4E, 0x89, 0x39, 0x74}};

  // Starts monitoring, and keeps a reference to `observer` (may be null). Returns 0, and changes
  // nothing, when it was already called.
  virtual int __stdcall Create(ISingingCallback* observer) = 0;
  virtual void __stdcall Destroy() = 0;

  // Changing a device ends a recording. Lists go to ReceiveItem, single names to ReceiveValue.
  virtual void __stdcall SelectCaptureDevice(const wchar_t* name) = 0;
  virtual bool __stdcall EnumCaptureDevices(IWideStringReceiver* receiver) = 0;
  virtual void __stdcall SelectRenderDevice(const wchar_t* name) = 0;
  virtual bool __stdcall EnumRenderDevices(IWideStringReceiver* receiver) = 0;
  virtual void __stdcall GetCaptureDevice(IWideStringReceiver* receiver) = 0;
  virtual void __stdcall GetRenderDevice(IWideStringReceiver* receiver) = 0;

  virtual void __stdcall EnableLevelMeter(bool enable) = 0;
  // Records the microphone mixed with the playing sound to an M4A file, replacing a recording that
  // runs. Each moment of the voice lies over the sound that was heard when it was sung; a monitor
  // that plays goes on playing. The file is complete once kRecordingStopped is reported, on return
  // from Destroy, and when the last reference to the player goes. Each new stream of the player, an
  // open or a seek, starts the file again from its beginning at the same path: what was recorded
  // before is lost.
  virtual void __stdcall StartRecording(const wchar_t* path) = 0;
  virtual void __stdcall StopRecording() = 0;

  // How the singer hears the microphone: 0, 1 or -1. GetPlaybackMode returns whatever was set last,
  // also without Create; until then the mode in which monitoring plays: 1 (the processed voice) on
  // Windows Vista and later, 0 before.
  virtual void __stdcall SetPlaybackMode(int mode) = 0;
  virtual int __stdcall GetPlaybackMode() = 0;
  // Percent, initially 100.
  virtual bool __stdcall SetMicVolume(int percent) = 0;
  virtual int __stdcall GetMicVolume() = 0;
  // Both are initially off.
  virtual bool __stdcall SetNoiseSuppression(bool enable) = 0;
  virtual bool __stdcall GetNoiseSuppression() = 0;
  virtual bool __stdcall SetEchoCancellation(bool enable) = 0;
  virtual bool __stdcall GetEchoCancellation() = 0;
  virtual bool __stdcall Reserved() = 0;  // Returns false.
};

}  // namespace tarvo
