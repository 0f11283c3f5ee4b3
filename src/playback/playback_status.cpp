/*
 * One lock guards the media info, the range and the interfaces that the threads exchange.
 * GetMediaInfo works on a copy, so the duration it puts in never changes the stored one. Getters
 * hand out references of their own, which keep an object alive for the caller even if a setter
 * replaces it meanwhile.
 */
#include "playback/playback_status.h"

#include <utility>

#include "sources/stream_failure.h"

// The setters swap, so that what they replace is released after the lock.

namespace tarvo {

MediaInfoBlock PlaybackStatus::GetMediaInfo() const {
  base::AutoLock hold(lock_);
  MediaInfoBlock info = info_;
  if (range_.has_end()) {
    // A range from 300,000,000 to 900,000,000 gives 600,000,000, one minute.
    info.duration = range_.end - range_.start;
  } else if (buffering_) {
    info.duration = buffering_->GetTotalDuration();
  }
  return info;
}

void PlaybackStatus::SetMediaInfo(const MediaInfoBlock& info) {
  base::AutoLock hold(lock_);
  info_ = info;
}

void PlaybackStatus::SetDuration(int64_t duration) {
  base::AutoLock hold(lock_);
  info_.duration = duration;
}

void PlaybackStatus::SetRequest(PlayRange range, ComPtr<IBufferingControl> buffering) {
  base::AutoLock hold(lock_);
  range_ = range;
  std::swap(buffering_, buffering);
}

ComPtr<IMediaErrorHandler> PlaybackStatus::error_handler() const {
  base::AutoLock hold(lock_);
  return error_handler_;
}

void PlaybackStatus::SetErrorHandler(ComPtr<IMediaErrorHandler> handler) {
  base::AutoLock hold(lock_);
  std::swap(error_handler_, handler);
}

bool PlaybackStatus::has_source_stream() const {
  base::AutoLock hold(lock_);
  return source_stream_ != nullptr;
}

ComPtr<ISourceStream> PlaybackStatus::ExchangeSourceStream(ComPtr<ISourceStream> stream) {
  base::AutoLock hold(lock_);
  return std::exchange(source_stream_, std::move(stream));
}

HRESULT PlaybackStatus::SourceStreamFailure() const {
  ComPtr<ISourceStream> stream;
  {
    base::AutoLock hold(lock_);
    // Only the reference is taken under the lock; the stream is asked after it, so its answer
    // holds up no other thread here.
    stream = source_stream_;
  }
  const ComPtr<IStreamFailure> failure = stream ? stream.As<IStreamFailure>() : nullptr;
  return failure ? failure->GetFailure() : S_OK;
}

}  // namespace tarvo
