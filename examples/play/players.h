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

// What the two generations do alike, by the same names.
template <typename Interface>
class PlayerOver : public Player {
 public:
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
