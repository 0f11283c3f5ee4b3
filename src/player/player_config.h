// The players' settings interfaces. Each object is a member of its player and shares the player's
// identity.
#pragma once

#include "core/output_device_state.h"
#include "core/player_settings.h"
#include "core/unknown.h"
#include "player/player_engine.h"
#include "trplayer/player_config.h"

namespace tarvo {

template <class Interface>
class PlayerConfigBase : public Unknown<Interface> {
 public:
  PlayerConfigBase(IUnknown* player, PlayerEngine& engine)
      : Unknown<Interface>(player), playback_(engine.playback()) {}

  void __stdcall SetFadeEnabled(bool enable) override { playback_.SetFadeEnabled(enable); }
  void __stdcall SetFadeDurations(int fade_in_ms, int fade_out_ms) override {
    playback_.SetFadeDurations(fade_in_ms, fade_out_ms);
  }
  void __stdcall SetProxy(const wchar_t* address, int type, bool enable) override {
    PlayerSettings::Get().SetProxy(address ? address : L"", type, enable);
  }
  void __stdcall SetVideoRenderer(const CLSID* renderer, int mode) override {
    OutputDeviceState::Get().SetVideoRenderer(renderer ? *renderer : CLSID{}, mode);
  }
  void __stdcall SetOutputDeviceFlag(uint8_t flag) override {
    OutputDeviceState::Get().set_device_flag(flag);
  }

  void __stdcall Reserved8(int) override {}
  void __stdcall Reserved9(int) override {}

 private:
  AsyncPlaybackControl& playback_;
};

class PlayerConfig : public PlayerConfigBase<IPlayerConfig> {
 public:
  using PlayerConfigBase::PlayerConfigBase;

  int __stdcall GetOutputDevices(int* indices, int max) override;
  int __stdcall GetOutputDeviceName(int index, wchar_t* buffer, int size) override;
  int __stdcall GetOutputDeviceInfo(int index, OutputDeviceInfo* info, int reserved) override;
  void __stdcall GetSelectedOutputDevice(int* index, int* zero) override;
  bool __stdcall SelectOutputDevice(int index, int reserved) override;
};

class PlayerConfig2 : public PlayerConfigBase<IPlayerConfig2> {
 public:
  using PlayerConfigBase::PlayerConfigBase;

  void __stdcall EnumOutputDevices(IWideStringReceiver* receiver) override;
  bool __stdcall GetSelectedOutputDeviceName(IWideStringReceiver* receiver) override;
  bool __stdcall SelectOutputDeviceByName(const wchar_t* name) override;
  void __stdcall GetVideoRenderer(CLSID* renderer, int* mode) override;
  bool __stdcall SetDataFolder(const wchar_t* path) override;
};

}  // namespace tarvo
