#pragma once

#include <atomic>
#include <cstdint>

#include "base/com_ptr.h"
#include "base/lock.h"
#include "demux/splitter/splitter_interfaces.h"
#include "playback/open_request.h"
#include "playback/playback_events.h"
#include "trplayer/media_info.h"
#include "trplayer/player_events.h"

namespace tarvo {

// All that the host's thread and the playback thread of one player share. Safe from any thread.
class PlaybackStatus {
 public:
  // What the splitter says now beats the stored duration, and a range with an end beats both.
  MediaInfoBlock GetMediaInfo() const;
  void SetMediaInfo(const MediaInfoBlock& info);
  void SetDuration(int64_t duration);
  void SetRequest(PlayRange range, ComPtr<IBufferingControl> buffering);

  ComPtr<IMediaErrorHandler> error_handler() const;
  void SetErrorHandler(ComPtr<IMediaErrorHandler> handler);

  // The stream under the newest source filter. Exchanging it returns the one before.
  bool has_source_stream() const;
  ComPtr<ISourceStream> ExchangeSourceStream(ComPtr<ISourceStream> stream);
  // S_OK, or how that stream broke off (see IStreamFailure).
  HRESULT SourceStreamFailure() const;

  StateSignal state_changed;
  NotificationSignal notification;

  std::atomic<int> pending_opens = 0;
  std::atomic<int> generation = 0;  // Of the request that the playback thread serves.
  std::atomic<int64_t> buffered_duration = 0;

 private:
  mutable base::Lock lock_;
  MediaInfoBlock info_{};
  PlayRange range_;
  ComPtr<IBufferingControl> buffering_;
  ComPtr<IMediaErrorHandler> error_handler_;
  ComPtr<ISourceStream> source_stream_;
};

}  // namespace tarvo
