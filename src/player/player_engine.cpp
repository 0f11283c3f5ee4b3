#include "player/player_engine.h"

#include <functional>

#include "audio/asp/asp_manager.h"
#include "core/error_hub.h"

namespace tarvo {

PlayerEngine::PlayerEngine(EventReporter& reporter)
    : asp_manager_(ASPManager::GetInstance()),
      error_connection_(modularized_error::ErrorHub::Get().Connect(
          std::bind_front(&EventReporter::OnError, &reporter))),
      playback_(asp_manager_, std::bind_front(&EventReporter::OnPlaybackState, &reporter),
                std::bind_front(&EventReporter::OnPlaybackNotification, &reporter)),
      spectrum_connection_(
          asp_manager_->spectrum_signal().Connect([this, &reporter](const void* data, int count) {
            reporter.OnSpectrumData(playback_.generation(), data, count);
          })) {}

}  // namespace tarvo
