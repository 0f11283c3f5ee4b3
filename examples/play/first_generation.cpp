// The first-generation player reports by window messages, which HostWindow turns into events.

#include <wrl/client.h>

#include "players.h"
#include "trplayer/exports.h"
#include "trplayer/player.h"

namespace trplay {
namespace {

class FirstGenerationPlayer : public PlayerOver<tarvo::ICorePlayer> {
 public:
  explicit FirstGenerationPlayer(Microsoft::WRL::ComPtr<tarvo::ICorePlayer> player) {
    player_ = std::move(player);
  }

  // The stream goes unused, since this player opens the file by its path.
  void OpenFile(FileStream*, const std::wstring& path) override {
    player_->Open(path.c_str(), nullptr);
  }
  bool OpenUrl(const std::wstring& url) override {
    player_->Open(url.c_str(), nullptr);
    // True whatever Open returned; the outcome arrives later as a state message to the host
    // window.
    return true;
  }
};

}  // namespace

// The window must outlive the player, which is given its handle here to report to. On failure the
// result is null and *result tells why; a library without the export gives ERROR_PROC_NOT_FOUND.
std::unique_ptr<Player> CreateFirstGenerationPlayer(HMODULE kernel, HostWindow& window,
                                                    HRESULT* result) {
  Microsoft::WRL::ComPtr<tarvo::ICorePlayer> player;
  const auto create = tarvo::kCreateCorePlayer.From(kernel);
  *result = create ? create(&player, window.handle()) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  if (FAILED(*result) || !player) return nullptr;
  auto created = std::make_unique<FirstGenerationPlayer>(std::move(player));
  created->PreferOwnPresenter<tarvo::IPlayerConfig>();
  return created;
}

}  // namespace trplay
