#pragma once

#include <memory>

#include "base/signal.h"
#include "playback/async_playback_control.h"
#include "player/event_reporter.h"

namespace tarvo {

// What stands behind the interfaces of either generation: the playback control, wired to the
// process-wide ASP manager and error hub, with all their events going to one reporter.
class PlayerEngine {
 public:
  // `reporter` is called until the destructor returns.
  explicit PlayerEngine(EventReporter& reporter);

  AsyncPlaybackControl& playback() { return playback_; }
  ASPManager& asp_manager() { return *asp_manager_; }

 private:
  const std::shared_ptr<ASPManager> asp_manager_;
  const base::ScopedConnection error_connection_;
  AsyncPlaybackControl playback_;
  const base::ScopedConnection spectrum_connection_;
};

}  // namespace tarvo
