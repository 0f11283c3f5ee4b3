#include "player/sink_reporter.h"

#include "core/error_registry.h"
#include "player/playback_statistics.h"

namespace tarvo {

void SinkReporter::OnVolumeSet(int volume) {
  if (sink_) sink_->OnVolumeSet(volume);
}

void SinkReporter::OnMuteSet(bool mute) {
  if (sink_) sink_->OnMuteSet(mute);
}

void SinkReporter::OnPlaybackState(int tag, PlaybackState state) {
  PlaybackStatistics::Get().OnState(state);
  if (!sink_) return;
  switch (state) {
    case PlaybackState::kPlaying:
      return sink_->OnPlaying(tag);
    case PlaybackState::kStopped:
      return sink_->OnStopped(tag);
    case PlaybackState::kPaused:
      return sink_->OnPaused(tag);
    case PlaybackState::kOpened:
      return sink_->OnOpened(tag);
    case PlaybackState::kEndOfStream:
      return sink_->OnEndOfStream(tag);
    case PlaybackState::kOpening:
      return sink_->OnOpening(tag);
    case PlaybackState::kBufferingFinished:
      return sink_->OnBufferingComplete(tag);
  }
}

void SinkReporter::OnPlaybackNotification(int tag, PlaybackNotification kind, int64_t value) {
  PlaybackStatistics::Get().OnNotification(kind, value);
  if (!sink_) return;
  switch (kind) {
    case PlaybackNotification::kBufferingProgress:
      return sink_->OnBufferingProgress(tag, value);
    case PlaybackNotification::kPosition:
      return sink_->OnPosition(tag, value);
    case PlaybackNotification::kDuration:
      return sink_->OnDurationChanged(tag, value);
    case PlaybackNotification::kSystemVolume:
      return sink_->OnSystemVolumeChanged(value);
  }
}

void SinkReporter::OnSpectrumData(int tag, const void* data, int count) {
  if (sink_) sink_->OnSpectrumData(tag, data, count);
}

void SinkReporter::OnError(int value, int event, int third, int fourth) {
  if (!sink_) return;
  switch (event) {
    case modularized_error::kGeneralErrorEvent:
      return sink_->OnGeneralError(value, third, fourth);
    case modularized_error::kNoAudioDeviceEvent:
      return sink_->OnNoAudioDevice();
    case modularized_error::kUnrecognizedMediaEvent:
      return sink_->OnUnrecognizedMedia(value);
  }
}

}  // namespace tarvo
