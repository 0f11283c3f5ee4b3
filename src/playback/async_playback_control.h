#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/signal.h"
#include "playback/open_request.h"
#include "playback/playback_status.h"
#include "runtime/se_translated_thread.h"
#include "trplayer/async_callback.h"

namespace tarvo {

class ASPManager;
class PlaybackTasks;
class VolumeNotify;

// The asynchronous front of one player. Every command becomes a task on the thread
// "PlaybackControl", so that the host never waits for DirectShow, and results come back as signals.
// Any thread may call it, the slots too; any but its own may destroy it.
class AsyncPlaybackControl {
 public:
  // Fired on the thread that changed the volume; 0 while muted.
  using VolumeSignal = base::Signal<int>;

  static constexpr int kMaxVolume = 200;
  static constexpr int kMaxBalance = 100;

  // The handlers are called until the destructor, which stops playback, returns.
  AsyncPlaybackControl(std::shared_ptr<ASPManager> asp_manager, StateSignal::Slot state_handler,
                       NotificationSignal::Slot notification_handler);
  ~AsyncPlaybackControl();

  // Call Stop first. The source is made on the calling thread.
  void Open(const OpenRequest& request);
  void Play();
  void Pause();
  void Stop();
  // `on_begin` runs on the playback thread, after the last position from before the seek.
  void Seek(int64_t position_in_range, base::Task on_begin = {});
  void Refresh();

  void SetVolume(int percent);
  int GetVolume() const { return volume_; }
  void SetMute(bool mute);
  bool GetMute() const { return muted_; }
  void SetBalance(int percent);
  int GetBalance() const { return balance_; }
  void SetAudioTrack(int track);
  void SetFadeEnabled(bool enabled);
  void SetFadeDurations(int fade_in_milliseconds, int fade_out_milliseconds);

  void StartRecording(std::wstring path, int64_t duration_limit, ComPtr<IAsyncCallback> callback,
                      int encoder_type, int id);
  void StopRecording(int id);

  MediaInfoBlock GetMediaInfo() const { return status_.GetMediaInfo(); }
  int64_t GetBufferedDuration() const { return status_.buffered_duration; }
  // Of the request that is being served.
  int generation() const { return status_.generation; }

  void SetErrorHandler(IMediaErrorHandler* handler) { status_.SetErrorHandler(handler); }
  base::ScopedConnection ConnectNotification(NotificationSignal::Slot slot);
  base::ScopedConnection ConnectVolumeChanged(VolumeSignal::Slot slot);

 private:
  // The task is dropped once destruction has ended `tasks_`.
  void Post(std::function<void(PlaybackTasks&)> task);
  ComPtr<IBaseFilter> CreateSource(const OpenRequest::Source& source);
  void ApplyVolume(int percent);
  void OnSessionVolumeChanged();

  const std::shared_ptr<ASPManager> asp_manager_;
  PlaybackStatus status_;
  VolumeSignal volume_changed_;
  std::atomic<int> volume_ = 100;
  std::atomic<int> balance_ = 50;
  std::atomic<bool> muted_ = false;

  SETranslatedThread thread_{"PlaybackControl"};
  std::unique_ptr<PlaybackTasks> tasks_;  // Touched on the thread only.
  const ComPtr<VolumeNotify> volume_notify_;

  base::ScopedConnection state_connection_;
  base::ScopedConnection notification_connection_;
  base::ScopedConnection session_volume_connection_;
};

}  // namespace tarvo
