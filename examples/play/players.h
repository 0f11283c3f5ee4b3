// The two player generations behind one interface, each reporting into an EventQueue.
#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <memory>
#include <string>

#include "file_stream.h"
#include "host_window.h"
#include "player_events.h"
#include "trplayer/media_info.h"
#include "trplayer/player_config.h"

namespace trplay {

class Player {
 public:
  virtual ~Player() = default;

  // The outcome of an open comes as events: "opened", or "stopped" after errors.
  virtual void OpenFile(FileStream* stream, const std::wstring& path) = 0;
  // False when the generation cannot open URLs.
  virtual bool OpenUrl(const std::wstring& url) = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual tarvo::MediaInfoBlock GetMediaInfo() = 0;
};

// The mixing renderer 9, which trplay asks to draw through the kernel's own presenter: that way
// shows the picture wherever Direct3D 9 works, without a window of the renderer's own.
inline constexpr CLSID kMixingRenderer9 = {
    0x51B4ABF3, 0x748F, 0x4E3B, {0xA2, 0x76, 0xC8, 0x28, 0x33, 0x0E, 0x92, 0x6A}};

// What the two generations do alike, by the same names.
template <typename Interface>
class PlayerOver : public Player {
 public:
  // For the opens that follow; the other renderers and modes remain to fall back on.
  template <typename Config>
  void PreferOwnPresenter() {
    Microsoft::WRL::ComPtr<Config> config;
    if (SUCCEEDED(player_->QueryInterface(Config::kIid,
                                          reinterpret_cast<void**>(config.GetAddressOf())))) {
      config->SetVideoRenderer(&kMixingRenderer9, tarvo::kVideoRenderless);
    }
  }
  void Play() override { player_->Play(); }
  void Stop() override { player_->Stop(); }
  tarvo::MediaInfoBlock GetMediaInfo() override {
    tarvo::MediaInfoBlock info{};
    player_->GetMediaInfo(&info);
    return info;
  }

 protected:
  Microsoft::WRL::ComPtr<Interface> player_;
};

// Both report into `window`'s queue and ask it for a video window. On failure they return null
// and the factory's result in `result`. Use the player on the window's thread.
std::unique_ptr<Player> CreateFirstGenerationPlayer(HMODULE kernel, HostWindow& window,
                                                    HRESULT* result);
std::unique_ptr<Player> CreateSecondGenerationPlayer(HMODULE kernel, HostWindow& window,
                                                     EventQueue& events, HRESULT* result);

}  // namespace trplay
