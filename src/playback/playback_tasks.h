#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/cancelable_tasks.h"
#include "base/thread.h"
#include "base/timer.h"
#include "playback/media_event_window.h"
#include "playback/playback_control.h"
#include "playback/playback_status.h"

namespace tarvo {

// Of what the splitter wants buffered before it plays on, in 0-100; 0 while it wants nothing.
int64_t BufferingPercent(int64_t buffered, int64_t buffer_duration);

// The playback thread's half of AsyncPlaybackControl: it carries out the host's commands, follows
// the graph's position, buffering and errors, and decides which events the host sees. Everything
// here runs on that thread, its destruction too.
class PlaybackTasks {
 public:
  PlaybackTasks(base::Thread& thread, PlaybackStatus& status,
                std::shared_ptr<ASPManager> asp_manager);
  ~PlaybackTasks();

  // Skipped when a newer open is already queued. `source` is null when none could be made.
  void OpenTask(IBaseFilter* source, PlayRange range, int audio_track_mapping, int generation);
  void PlayTask();
  void PauseTask();
  void StopTask();
  void SeekTask(int64_t position_in_range);

  // Each also holds for the graphs of later opens.
  void SetVolume(int percent);
  void SetBalance(int percent);
  void SetAudioTrack(int track);
  void SetFadeEnabled(bool enabled);

  PlaybackControl& control() { return control_; }

 private:
  class BufferingRelay;

  struct GraphEvent {
    int generation;  // Of the request whose graph raised it.
    long code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  HRESULT OpenGraph(IBaseFilter* source);
  void FailOpen(HRESULT result);
  void Close();
  int MappedAudioTrack() const;

  void StartPositionTimer();
  void OnPositionTimer();
  void WatchForStall(int64_t position);
  void PollDuration();

  void OnBufferingStarted();
  void OnBufferingProgressTimer();
  void OnBufferingFinished();

  bool OnGraphEvent(GraphEvent event);
  // The renderer may report the end while the sound device still holds the last of the sound.
  void EndWhenPlayedOut();
  void EndOfStream();
  void RecoverTask(GraphEvent event);
  void ReportRecovery(base::Clock::duration elapsed);

  // Safe from any thread. The task is dropped when the graph is closed first.
  void PostForGraph(base::Task task, base::Clock::duration delay = {});
  void Raise(PlaybackState state);
  void Notify(PlaybackNotification kind, int64_t value);

  base::Thread& thread_;
  PlaybackStatus& status_;
  PlaybackControl control_;

  int volume_ = 100;
  int balance_ = 50;
  int audio_track_ = 0;
  int audio_track_mapping_ = 0;
  bool fade_enabled_ = true;

  // Of the current graph.
  PlayRange range_;
  std::unique_ptr<MediaEventWindow> event_window_;
  ComPtr<IBufferingControl> buffering_control_;
  base::CancelableTasks graph_tasks_;
  base::RepeatingTimer position_timer_;
  base::RepeatingTimer buffering_timer_;
  bool paused_ = true;  // What the host wants, even while the graph waits for data.
  bool buffering_ = false;
  int64_t last_buffering_percent_ = 0;

  // From the renderer's report of the end until the end of stream is raised, while the last of the
  // sound plays out.
  bool end_reported_ = false;
  base::CancelableTasks end_tasks_;

  // After buffering, "playing" is raised only once the position has left the one first seen.
  bool stall_watch_armed_ = true;
  std::optional<int64_t> stall_position_;

  // The requests for which the error handler has been told.
  int recovery_attempt_generation_ = 0;
  int recovery_delayed_generation_ = 0;

  const ComPtr<IBufferingEventListener> buffering_listener_;
};

}  // namespace tarvo
