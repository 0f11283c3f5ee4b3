#include "playback/playback_tasks.h"

#include <audevcod.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "base/hresult.h"
#include "core/error_hub.h"
#include "core/media_time.h"
#include "core/request_generation.h"
#include "core/unknown.h"
#include "playback/error_modules.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using ErrorModule = modularized_error::AsyncPlaybackControlModule;

constexpr auto kPositionPeriod = 50ms;
constexpr auto kBufferingPeriod = 100ms;
constexpr auto kRecoveryRetryDelay = 1ms;
constexpr auto kSlowRecovery = 5s;
constexpr unsigned kTicksPerDurationPoll = 41;
// A clock that stalls holds the end of stream back no longer than this.
constexpr auto kLongestPlayOut = 1s;
// What Wine's sound server still holds when its DirectSound has taken the last of the sound, which
// is when Wine's renderers report the end. Stopping the graph then would drop it. Nothing that Wine
// answers counts it: its renderer's clock is the system's, the renderer tells no position or buffer
// state of its own, and the positions of DirectSound's primary buffer and of an audio client on the
// device leave out what has gone on to the server.
constexpr auto kWineSoundServerLatency = 400ms;

base::Clock::duration SoundServerLatency() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine ? base::Clock::duration(kWineSoundServerLatency) : base::Clock::duration::zero();
}
using MediaDuration = std::chrono::duration<int64_t, std::ratio<1, kUnitsPerSecond>>;
constexpr int kSwapAudioTracks = 1;

// Shared by all players.
std::atomic<unsigned> g_position_ticks = 0;
std::atomic<int64_t> g_last_duration = 0;

void ReportError(int generation, ErrorModule::Key key, int code, bool in_recovery) {
  using namespace modularized_error;
  ErrorHub::Get().Report(
      std::make_shared<MyError<ErrorModule>>(generation, key, code, in_recovery ? 1 : 0));
}

}  // namespace

int64_t BufferingPercent(int64_t buffered, int64_t buffer_duration) {
  // With nothing to wait for, buffering is complete as soon as the splitter says so, and not
  // before.
  if (buffer_duration <= 0) return 0;
  return std::clamp<int64_t>(MulDiv64(std::max<int64_t>(buffered, 0), 100, buffer_duration), 0,
                             100);
}

// Brings the splitter's buffering events over from its threads.
class PlaybackTasks::BufferingRelay : public Unknown<WithoutIid<IBufferingEventListener>> {
 public:
  explicit BufferingRelay(PlaybackTasks& tasks) : tasks_(tasks) {}

  void __stdcall OnBufferingStarted() override {
    tasks_.PostForGraph([&tasks = tasks_] { tasks.OnBufferingStarted(); });
  }
  void __stdcall OnBufferingFinished() override {
    tasks_.PostForGraph([&tasks = tasks_] { tasks.OnBufferingFinished(); });
  }

 private:
  PlaybackTasks& tasks_;
};

PlaybackTasks::PlaybackTasks(base::Thread& thread, PlaybackStatus& status,
                             std::shared_ptr<ASPManager> asp_manager)
    : thread_(thread),
      status_(status),
      control_(std::move(asp_manager)),
      buffering_listener_(MakeCom<BufferingRelay>(*this)) {}

PlaybackTasks::~PlaybackTasks() { Close(); }

void PlaybackTasks::OpenTask(IBaseFilter* source, PlayRange range, int audio_track_mapping,
                             int generation) {
  if (--status_.pending_opens != 0) return;
  // The end of the previous graph's stream is no longer due.
  end_tasks_.Cancel();
  end_reported_ = false;
  SetThreadRequestGeneration(generation);
  status_.generation = generation;
  status_.buffered_duration = 0;
  // Nothing of the previous media answers for this one, also where this one tells less.
  status_.SetMediaInfo({});
  Raise(PlaybackState::kOpening);

  range_ = range;
  audio_track_mapping_ = audio_track_mapping;
  HRESULT result = E_FAIL;
  if (RunGuardedWithOutcome([&] { result = OpenGraph(source); }) == GuardedOutcome::kAbandoned) {
    // Another module's code faulted in the new graph, and may have left it locked.
    control_.AbandonGraph();
    result = E_FAIL;
  }
  if (FAILED(result)) FailOpen(result);
}

HRESULT PlaybackTasks::OpenGraph(IBaseFilter* source) {
  RETURN_IF_FAILED(control_.Open(source));
  MediaInfoBlock info = control_.ReadMediaInfo().value_or(MediaInfoBlock{});
  // Media without a format that the kernel can read still has a length.
  if (info.duration == 0) info.duration = control_.UpdateDuration().value_or(0);
  status_.SetMediaInfo(info);
  RETURN_IF_FAILED(control_.SetRange(range_));

  event_window_ = MediaEventWindow::Create(
      control_.GetMediaEvents().get(), [this](long code, LONG_PTR param1, LONG_PTR param2) {
        return OnGraphEvent({status_.generation, code, param1, param2});
      });
  if (!event_window_) return E_FAIL;

  buffering_control_ = control_.GetBufferingControl();
  if (buffering_control_) buffering_control_->SetListener(buffering_listener_.get());
  status_.SetRequest(range_, buffering_control_);

  control_.SetFadeEnabled(fade_enabled_);
  control_.SetVolume(volume_);
  control_.SetBalance(balance_);
  control_.SetAudioTrack(MappedAudioTrack());
  Raise(PlaybackState::kOpened);

  control_.PauseGraph();
  control_.DimVideo(true);
  paused_ = true;
  return S_OK;
}

void PlaybackTasks::FailOpen(HRESULT result) {
  Close();
  const int generation = status_.generation;
  if (result == VFW_E_UNKNOWN_FILE_TYPE) {
    ReportError(generation, ErrorModule::kUnrecognizedMedia, result, /*in_recovery=*/false);
  } else {
    ReportError(generation, ErrorModule::kGeneralError, result, /*in_recovery=*/false);
    if (const auto handler = status_.error_handler()) handler->OnOpenFailed(generation, result);
  }
  Raise(PlaybackState::kStopped);
}

void PlaybackTasks::Close() {
  end_tasks_.Cancel();
  end_reported_ = false;
  position_timer_.Stop();
  buffering_timer_.Stop();
  buffering_ = false;
  if (buffering_control_) buffering_control_->SetListener(nullptr);
  buffering_control_.reset();
  event_window_.reset();
  graph_tasks_.Cancel();
  range_ = {};
  status_.SetRequest(range_, nullptr);
  control_.Stop();
}

void PlaybackTasks::PlayTask() {
  paused_ = false;
  if (buffering_) return Raise(PlaybackState::kPlaying);
  if (FAILED(control_.Run())) return;
  control_.DimVideo(false);
  Raise(PlaybackState::kPlaying);
  StartPositionTimer();
  // Paused in the last of the sound, which now plays out.
  if (end_reported_) EndWhenPlayedOut();
}

void PlaybackTasks::PauseTask() {
  paused_ = true;
  position_timer_.Stop();
  end_tasks_.Cancel();
  if (buffering_) return Raise(PlaybackState::kPaused);
  control_.DimVideo(true);
  if (FAILED(control_.Pause())) return control_.DimVideo(false);
  Raise(PlaybackState::kPaused);
}

void PlaybackTasks::StopTask() {
  Close();
  Raise(PlaybackState::kStopped);
}

void PlaybackTasks::SeekTask(int64_t position_in_range) {
  // The graph streams again from the new position and reports its end anew.
  end_tasks_.Cancel();
  end_reported_ = false;
  int64_t target = 0;
  if (!__builtin_add_overflow(range_.start, position_in_range, &target)) control_.Seek(target);
  if (paused_) control_.DimVideo(true);
  if (const auto position = control_.GetPosition()) {
    Notify(PlaybackNotification::kPosition, *position - range_.start);
  }
}

void PlaybackTasks::SetVolume(int percent) {
  volume_ = percent;
  control_.SetVolume(percent);
}

void PlaybackTasks::SetBalance(int percent) {
  balance_ = percent;
  control_.SetBalance(percent);
}

void PlaybackTasks::SetAudioTrack(int track) {
  audio_track_ = track;
  control_.SetAudioTrack(MappedAudioTrack());
}

void PlaybackTasks::SetFadeEnabled(bool enabled) {
  fade_enabled_ = enabled;
  control_.SetFadeEnabled(enabled);
}

int PlaybackTasks::MappedAudioTrack() const {
  if (audio_track_mapping_ == kSwapAudioTracks) return audio_track_ == 1 ? 0 : 1;
  return audio_track_;
}

void PlaybackTasks::StartPositionTimer() {
  position_timer_.Start(kPositionPeriod, [this] { OnPositionTimer(); });
}

void PlaybackTasks::OnPositionTimer() {
  const std::optional<int64_t> position = control_.GetPosition();
  if (!position) return;
  if (buffering_control_) status_.buffered_duration = buffering_control_->GetBufferedDuration();
  WatchForStall(*position);
  // A duration that grows with a download is told before a position passes what was told of it.
  if (++g_position_ticks % kTicksPerDurationPoll == 0 || *position > g_last_duration) {
    PollDuration();
  }
  Notify(PlaybackNotification::kPosition, *position - range_.start);
}

void PlaybackTasks::WatchForStall(int64_t position) {
  if (std::exchange(stall_watch_armed_, false)) stall_position_ = position;
  if (!stall_position_ || *stall_position_ == position) return;
  stall_position_.reset();
  control_.DimVideo(false);
  Raise(PlaybackState::kPlaying);
}

void PlaybackTasks::PollDuration() {
  const std::optional<int64_t> duration = control_.UpdateDuration();
  if (!duration) return;
  status_.SetDuration(*duration);
  if (g_last_duration.exchange(*duration) != *duration) {
    Notify(PlaybackNotification::kDuration, *duration);
  }
}

void PlaybackTasks::OnBufferingStarted() {
  buffering_ = buffering_control_ && status_.has_source_stream();
  if (!buffering_) return Raise(PlaybackState::kBufferingFinished);
  control_.PauseGraph();
  control_.DimVideo(true);
  last_buffering_percent_ = 0;
  buffering_timer_.Start(kBufferingPeriod, [this] { OnBufferingProgressTimer(); });
  position_timer_.Stop();
  stall_watch_armed_ = true;
}

void PlaybackTasks::OnBufferingProgressTimer() {
  if (!buffering_control_) return buffering_timer_.Stop();
  const int64_t percent = BufferingPercent(buffering_control_->GetBufferedDuration(),
                                           buffering_control_->GetBufferDuration());
  if (percent >= 100) return;
  last_buffering_percent_ = std::max(percent, last_buffering_percent_);
  Notify(PlaybackNotification::kBufferingProgress, last_buffering_percent_);
}

void PlaybackTasks::OnBufferingFinished() {
  if (!std::exchange(buffering_, false)) return;
  buffering_timer_.Stop();
  if (paused_) {
    Raise(PlaybackState::kBufferingFinished);
    control_.DimVideo(true);
  } else {
    control_.Run();
    StartPositionTimer();
  }
}

bool PlaybackTasks::OnGraphEvent(GraphEvent event) {
  switch (event.code) {
    case EC_COMPLETE:
      end_reported_ = true;
      EndWhenPlayedOut();
      return false;
    case EC_STREAM_ERROR_STOPPED:
      // A stream that failed on its way, a fault in a decoder say, brings no end of stream: the
      // media could only seem to play on for ever. What another module may have left locked in the
      // graph is not waited for (see PlaybackControl::Stop).
      PostForGraph([this, event] {
        if (event.generation != status_.generation) return;
        Close();
        ReportError(status_.generation, ErrorModule::kGeneralError, event.code,
                    /*in_recovery=*/true);
      });
      return true;
    case EC_USERABORT:
    case EC_ERRORABORT:
    case EC_SNDDEV_OUT_ERROR:
      PostForGraph([this, event] {
        if (const auto handler = status_.error_handler()) {
          handler->OnGraphError(status_.generation, event.code, event.param1, event.param2);
        }
        RecoverTask(event);
      });
      return true;
    default:
      return true;
  }
}

// On Windows the renderer reports the end once it has played everything, and the clock has reached
// the stop position by then.
void PlaybackTasks::EndWhenPlayedOut() {
  end_tasks_.Cancel();
  // A stream of unknown length may have all the time in the world left; the wait is short anyway,
  // and the sum stays far from the bounds of the clock's units.
  const int64_t left = std::clamp<int64_t>(control_.TimeLeftToPlay().value_or(0), 0,
                                           MediaDuration(kLongestPlayOut).count());
  const auto wait = std::min<base::Clock::duration>(
      std::chrono::ceil<base::Clock::duration>(MediaDuration(left)) + SoundServerLatency(),
      kLongestPlayOut);
  if (wait <= base::Clock::duration::zero()) return EndOfStream();
  thread_.PostDelayedTask(end_tasks_.Wrap([this] { EndOfStream(); }), wait);
}

void PlaybackTasks::EndOfStream() {
  // The splitter ends where the data ends; a stream that broke off there has not come to its end.
  const HRESULT failure = status_.SourceStreamFailure();
  Close();
  if (FAILED(failure)) {
    ReportError(status_.generation, ErrorModule::kGeneralError, failure, /*in_recovery=*/false);
    return Raise(PlaybackState::kStopped);
  }
  Raise(PlaybackState::kEndOfStream);
}

void PlaybackTasks::RecoverTask(GraphEvent event) {
  // A newer request has its own graph.
  if (event.generation != status_.generation) return;
  const PlaybackControl::RebuildResult rebuild = control_.RebuildAudioOutput();
  if (rebuild.fatal) {
    Close();
    ReportError(status_.generation, ErrorModule::kGeneralError, event.code, /*in_recovery=*/true);
    return;
  }
  if (FAILED(rebuild.result)) {
    PostForGraph([this, event] { RecoverTask(event); }, kRecoveryRetryDelay);
  } else {
    control_.SetBalance(balance_);
    if (paused_) control_.Pause();
  }
  ReportRecovery(rebuild.elapsed);
}

void PlaybackTasks::ReportRecovery(base::Clock::duration elapsed) {
  const int generation = status_.generation;
  const ComPtr<IMediaErrorHandler> handler = status_.error_handler();
  if (std::exchange(recovery_attempt_generation_, generation) != generation && handler) {
    handler->OnRecoveryAttempt(generation);
  }
  if (elapsed > kSlowRecovery &&
      std::exchange(recovery_delayed_generation_, generation) != generation && handler) {
    handler->OnRecoveryDelayed(generation);
  }
}

void PlaybackTasks::PostForGraph(base::Task task, base::Clock::duration delay) {
  thread_.PostDelayedTask(graph_tasks_.Wrap(std::move(task)), delay);
}

void PlaybackTasks::Raise(PlaybackState state) {
  status_.state_changed.Fire(status_.generation, state);
}

void PlaybackTasks::Notify(PlaybackNotification kind, int64_t value) {
  status_.notification.Fire(status_.generation, kind, value);
}

}  // namespace tarvo
