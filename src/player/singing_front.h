// The players' karaoke interface, which forwards to a SingingControl made on demand. The object is
// a member of its player and shares the player's identity. Called on the host's thread.
#pragma once

#include <memory>
#include <optional>

#include "base/signal.h"
#include "core/unknown.h"
#include "karaoke/singing_control.h"
#include "player/player_engine.h"
#include "trplayer/singing_control.h"

namespace tarvo {

class SingingFront : public Unknown<ISingingControl> {
 public:
  SingingFront(IUnknown* player, PlayerEngine& engine)
      : Unknown<ISingingControl>(player), playback_(engine.playback()) {}
  // Ends a recording and the monitoring before the player's playback goes.
  ~SingingFront() override { Destroy(); }

  int __stdcall Create(ISingingCallback* observer) override;
  void __stdcall Destroy() override;

  void __stdcall SelectCaptureDevice(const wchar_t* name) override;
  bool __stdcall EnumCaptureDevices(IWideStringReceiver* receiver) override;
  void __stdcall SelectRenderDevice(const wchar_t* name) override;
  bool __stdcall EnumRenderDevices(IWideStringReceiver* receiver) override;
  void __stdcall GetCaptureDevice(IWideStringReceiver* receiver) override;
  void __stdcall GetRenderDevice(IWideStringReceiver* receiver) override;
  void __stdcall EnableLevelMeter(bool enable) override;
  void __stdcall StartRecording(const wchar_t* path) override;
  void __stdcall StopRecording() override;
  void __stdcall SetPlaybackMode(int mode) override;
  int __stdcall GetPlaybackMode() override { return playback_mode_; }
  bool __stdcall SetMicVolume(int percent) override;
  int __stdcall GetMicVolume() override;
  bool __stdcall SetNoiseSuppression(bool enable) override;
  bool __stdcall GetNoiseSuppression() override;
  bool __stdcall SetEchoCancellation(bool enable) override;
  bool __stdcall GetEchoCancellation() override;
  bool __stdcall Reserved() override { return false; }

 private:
  AsyncPlaybackControl& playback_;
  // The monitor's own until the host sets one.
  int playback_mode_ = static_cast<int>(SingingControl::DefaultPlaybackMode());
  std::optional<MicPlayback::PlaybackMode> chosen_mode_;  // The last valid one.
  std::shared_ptr<SingingControl> singing_;
  // Ends before `singing_` does, so that the playback never reaches a control that is gone.
  base::ScopedConnection volume_connection_;
};

}  // namespace tarvo
