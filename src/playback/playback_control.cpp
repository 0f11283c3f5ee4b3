/*
 * Runs one filter graph from opening to release and keeps what must outlast it, such as the volume
 * and the fade durations. Open has the builder make the graph, then takes its control and seeking
 * interfaces and, for sound alone, may add a fader. With a fader, pausing, seeking and stopping go
 * through it; otherwise they act on the graph directly. The saved position follows each seek and
 * each successful reading of the graph, so that RebuildAudioOutput can go on from there with a new
 * renderer. The clock readings serve only to work out how much is left to play.
 */
#include "playback/playback_control.h"

#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/devices/output_device_list.h"
#include "audio/fading/audio_fading.h"
#include "audio/volume.h"
#include "base/hresult.h"
#include "base/scope_exit.h"
#include "core/media_time.h"
#include "core/output_device_state.h"
#include "runtime/abandoned_graphs.h"
#include "video/video_screen_control.h"

namespace tarvo {
namespace {

constexpr int kLinearPerPercent = kFullLinearVolume / 100;
constexpr int kCentreBalance = 50;
constexpr int kMillibelsPerBalancePercent = 200;
constexpr int kStepsPerFade = 10;
constexpr DWORD kDimmingMilliseconds = 200;

int MillibelsToPercent(int millibels) {
  // Dividing by a double keeps the fraction for lround; an integer division would cut it off, and
  // could put a volume one percent too low.
  return std::lround(MillibelsToLinear(millibels) / double{kLinearPerPercent});
}

// A renderer that cannot tell its class counts as another kind, and its graph then gets no fader.
bool IsDirectSoundRenderer(const ComPtr<IBasicAudio>& renderer) {
  const auto persist = renderer.As<IPersist>();
  CLSID clsid{};
  return persist && SUCCEEDED(persist->GetClassID(&clsid)) && clsid == CLSID_DSoundRender;
}

bool IsAsioSelected() {
  return OutputDeviceList::Get().IsASIOOutputDevice(OutputDeviceState::Get().selected_device());
}

}  // namespace

PlaybackControl::PlaybackControl(std::shared_ptr<ASPManager> asp_manager)
    : asp_manager_(std::move(asp_manager)) {}

PlaybackControl::~PlaybackControl() {
  // This moves a current fader to stopping_faders_, so the loop below reaches it too. Faders that
  // have gone by then no longer lock.
  Stop();
  // Their graphs call the host's objects, which must not happen once the player is gone.
  for (const auto& stopping : stopping_faders_) {
    if (const auto fader = stopping.lock()) fader->Abandon();
  }
}

HRESULT PlaybackControl::Open(IBaseFilter* source) {
  Stop();
  first_rebuild_.reset();
  saved_position_ = 0;

  // An early return below drops the half-built graph. The two interfaces stay in locals until that
  // danger is over, so that the members are set only for a complete graph.
  base::ScopeExit discard([this] { builder_.Reset(); });
  RETURN_IF_FAILED(BuildGraph(source));
  auto control = builder_.graph().As<IMediaControl>();
  auto seeking = builder_.graph().As<IMediaSeeking>();
  if (!control || !seeking) return E_NOINTERFACE;

  if (builder_.HasVideoRenderer() && !builder_.FindStreamSelector()) {
    // Video without sound, or with sound that the selector does not take, plays without it.
    RETURN_IF_FAILED(builder_.InsertChannelSelector());
  }
  discard.Dismiss();

  control_ = std::move(control);
  seeking_ = std::move(seeking);
  if (!builder_.HasVideoRenderer()) CreateFader();
  return S_OK;
}

HRESULT PlaybackControl::BuildGraph(IBaseFilter* source) {
  return builder_.Build(source, asp_manager_);
}

void PlaybackControl::CreateFader() {
  const ComPtr<IBasicAudio> renderer = builder_.GetBasicAudio();
  if (IsDirectSoundRenderer(renderer)) fader_ = AudioFading::Create(renderer.get());
  // The volume is kept across graphs, so a new fader starts with the one last set.
  if (fader_) fader_->SetVolume(volume_millibels_);
}

// Nothing is audible yet, so this seek does not fade.
HRESULT PlaybackControl::SetRange(const PlayRange& range) {
  if (!seeking_) return E_UNEXPECTED;
  // The default range, from 0 with no end, is the whole media and needs no seek.
  if (range.start == 0 && !range.has_end()) return S_OK;
  saved_position_ = range.start;
  if (!range.has_end()) return SeekToSavedPosition();
  LONGLONG start = range.start;
  LONGLONG end = range.end;
  return seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &end,
                                AM_SEEKING_AbsolutePositioning);
}

void PlaybackControl::Stop() {
  // Stopping it might wait for ever on what another module's faulted code holds.
  const bool abandoned = builder_.graph() && IsAbandonedGraph(builder_.graph().get());
  // The member is emptied first, so nothing later in this object can reach a fader that is on its
  // way out.
  if (const auto fader = std::exchange(fader_, nullptr); fader && abandoned) {
    fader->LetGo();
  } else if (fader) {
    fader->StopWithFade(!IsAsioSelected());
    std::erase_if(stopping_faders_, [](const auto& stopping) { return stopping.expired(); });
    // The list holds weak pointers and so does not keep a fader alive; it is there for the
    // destructor, which abandons those still at work. Expired entries are removed at each such
    // stop, which keeps the list short.
    stopping_faders_.push_back(fader);
  } else if (control_ && !abandoned) {
    control_->Stop();
  }
  control_.reset();
  seeking_.reset();
  builder_.Reset();
  running_ = false;
  last_reading_.reset();
}

void PlaybackControl::AbandonGraph() {
  if (builder_.graph()) tarvo::AbandonGraph(builder_.graph().get());
}

HRESULT PlaybackControl::Run() {
  if (!control_) return E_UNEXPECTED;
  // Called for what it stores: the saved position is brought up to date before the graph starts,
  // in case the output must be rebuilt before the next reading.
  GetPosition();
  if (fader_) fader_->FadeIn();
  const HRESULT result = control_->Run();
  running_ = SUCCEEDED(result);
  // A reading from before the start would count the time spent paused as played.
  last_reading_.reset();
  return result;
}

HRESULT PlaybackControl::Pause() {
  running_ = false;
  last_reading_.reset();
  if (!fader_) return PauseGraph();
  fader_->PauseWithFade();
  return S_OK;
}

HRESULT PlaybackControl::PauseGraph() {
  running_ = false;
  last_reading_.reset();
  return control_ ? control_->Pause() : E_UNEXPECTED;
}

HRESULT PlaybackControl::Seek(int64_t position) {
  last_reading_.reset();
  // Saved before the fade has finished, so that a rebuild in the meantime goes to the target and
  // not to the old place.
  saved_position_ = position;
  // A negative position bypasses the fader, so the caller gets the graph's own answer to it.
  if (!fader_ || position < 0) return SeekToSavedPosition();
  fader_->SeekWithFade(position);
  return S_OK;
}

void PlaybackControl::Refresh() {
  // GetPosition saves what it reads from the graph. During a faded seek it saves nothing, but Seek
  // has already saved the target, so the saved position is the right one in both cases.
  if (GetPosition().value_or(-1) >= 0) SeekToSavedPosition();
}

HRESULT PlaybackControl::SeekToSavedPosition() {
  if (!seeking_) return E_UNEXPECTED;
  LONGLONG position = saved_position_;
  // The stop position is left alone, so the end of a range set by SetRange holds across seeks.
  return seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                AM_SEEKING_NoPositioning);
}

std::optional<int64_t> PlaybackControl::GetPosition() {
  // Asked first: the seek may happen at any moment, and the graph knows the answer after it.
  if (const auto target = fader_ ? fader_->PendingSeek() : std::nullopt) return target;
  LONGLONG position = 0;
  if (!seeking_ || FAILED(seeking_->GetCurrentPosition(&position))) return std::nullopt;
  // The graph's clock runs on while the renderer plays out the end, past where the media ends.
  if (LONGLONG stop = 0; SUCCEEDED(seeking_->GetStopPosition(&stop)) && stop >= 0) {
    // With the stop at 60,000,000, a reading of 61,000,000 is given as 60,000,000.
    position = std::min(position, stop);
  }
  if (running_) {
    // Position and clock time are kept as a pair, from which TimeLeftToPlay works out how far
    // playing has come since.
    if (const auto now = ClockTime()) last_reading_ = PositionReading{position, *now};
  }
  return saved_position_ = position;
}

std::optional<int64_t> PlaybackControl::UpdateDuration() const {
  LONGLONG duration = 0;
  if (!seeking_ || FAILED(seeking_->GetDuration(&duration))) return std::nullopt;
  return duration;
}

std::optional<int64_t> PlaybackControl::TimeLeftToPlay() const {
  // While a seek is pending, the graph would still answer for the place it is about to leave.
  if (!seeking_ || (fader_ && fader_->PendingSeek())) return std::nullopt;
  LONGLONG current = 0;
  LONGLONG stop = 0;
  if (FAILED(seeking_->GetCurrentPosition(&current)) || FAILED(seeking_->GetStopPosition(&stop))) {
    return std::nullopt;
  }
  const std::optional<int64_t> now = ClockTime();
  if (running_ && last_reading_ && now) {
    const int64_t played = AddTimes(last_reading_->position, *now - last_reading_->clock_time);
    // The smaller value wins. Say 50,000,000 was read 5,000,000 clock units ago, and the graph now
    // gives its stop position, 60,000,000, as the current one. Then 55,000,000 counts as played,
    // and 5,000,000, half a second, is left.
    current = std::min<int64_t>(current, played);
  }
  return SubtractTimes(stop, current);
}

// By the graph's reference clock, or the system's when the graph has none.
std::optional<int64_t> PlaybackControl::ClockTime() const {
  const auto filter = builder_.graph().As<IMediaFilter>();
  ComPtr<IReferenceClock> clock;
  REFERENCE_TIME time = 0;
  if (filter && SUCCEEDED(filter->GetSyncSource(&clock)) && clock) {
    // The system's clock does not step in here, since its time cannot be compared with a reading
    // taken by the graph's clock.
    if (FAILED(clock->GetTime(&time))) return std::nullopt;
    return time;
  }
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, kUnitsPerSecond>>>(
             base::Clock::now().time_since_epoch())
      .count();
}

std::optional<MediaInfoBlock> PlaybackControl::ReadMediaInfo() const {
  const ComPtr<IGetAudioInfo> audio = builder_.GetAudioInfo();
  if (!audio) return std::nullopt;
  // The results of the calls below are not checked, so zero stands for whatever the stream does
  // not tell.
  uint16_t format_tag = 0;
  uint16_t bits = 0;
  uint16_t channels = 0;
  int32_t sample_rate = 0;
  int32_t bits_per_second = 0;
  audio->GetFormatTag(&format_tag);
  audio->GetBitsPerSample(&bits);
  audio->GetChannels(&channels);
  audio->GetSampleRate(&sample_rate);
  audio->GetBitrate(&bits_per_second);
  // The bit rate is given in thousands: 128,000 bits per second becomes 128.
  return MediaInfoBlock{.bits_per_sample = bits,
                        .channels = channels,
                        .sample_rate = sample_rate,
                        .bit_rate = bits_per_second / 1000,
                        .is_float = format_tag == WAVE_FORMAT_IEEE_FLOAT,
                        .duration = UpdateDuration().value_or(0)};
}

ComPtr<IBufferingControl> PlaybackControl::GetBufferingControl() const {
  return builder_.FindSplitter().As<IBufferingControl>();
}

void PlaybackControl::SetVolume(int percent) {
  // Remembered even without a graph; CreateFader and RestartOnNewRenderer apply it later.
  volume_millibels_ = LinearToMillibels(percent * kLinearPerPercent);
  if (fader_) {
    fader_->SetVolume(volume_millibels_);
  } else if (const auto renderer = builder_.GetBasicAudio()) {
    renderer->put_Volume(volume_millibels_);
  }
}

void PlaybackControl::SetBalance(int percent) {
  if (const auto renderer = builder_.GetBasicAudio()) {
    // 0, 50 and 100 percent become -10,000, 0 and 10,000, which spans the whole range that
    // put_Balance takes.
    renderer->put_Balance((percent - kCentreBalance) * kMillibelsPerBalancePercent);
  }
}

std::optional<int> PlaybackControl::GetChangedVolumePercent() const {
  const ComPtr<IBasicAudio> renderer = builder_.GetBasicAudio();
  long millibels = 0;
  if (!renderer || FAILED(renderer->get_Volume(&millibels))) return std::nullopt;
  const int percent = MillibelsToPercent(millibels);
  // Both sides go through the same rounding, so a difference in millibels too small to change the
  // percentage is not reported as a change.
  return percent != MillibelsToPercent(volume_millibels_) ? std::optional(percent) : std::nullopt;
}

// Of two streams, the chosen one; of a karaoke video's one stream, the right channel for track 0
// and the left for any other.
HRESULT PlaybackControl::SetAudioTrack(int track) {
  // The stream selector is asked first; Open inserts a channel selector only into a video graph
  // that has none.
  if (const auto selector = builder_.FindStreamSelector()) return selector->Enable(track != 0, 0);
  if (const auto channels = builder_.FindChannelSelector()) {
    return channels->SetMode(track == 0 ? IChannelSelect::kRight : IChannelSelect::kLeft);
  }
  return E_FAIL;
}

void PlaybackControl::SetFadeEnabled(bool enabled) {
  // Disabling leaves the stored durations untouched, so enabling brings them back.
  SetFadeSteps(enabled ? fade_in_milliseconds_ : kDefaultFadeMilliseconds,
               enabled ? fade_out_milliseconds_ : kDefaultFadeMilliseconds);
}

void PlaybackControl::SetFadeDurations(int fade_in_milliseconds, int fade_out_milliseconds) {
  fade_in_milliseconds_ = std::max(fade_in_milliseconds, kDefaultFadeMilliseconds);
  fade_out_milliseconds_ = std::max(fade_out_milliseconds, kDefaultFadeMilliseconds);
  SetFadeSteps(fade_in_milliseconds_, fade_out_milliseconds_);
}

void PlaybackControl::SetFadeSteps(int fade_in_milliseconds, int fade_out_milliseconds) {
  if (!fader_) return;
  // The fader takes the time of one step: 600 milliseconds become 60.
  fader_->SetStepTimes(fade_in_milliseconds / kStepsPerFade, fade_out_milliseconds / kStepsPerFade);
}

void PlaybackControl::DimVideo(bool dim) {
  const std::shared_ptr<VideoScreenControl> screen = builder_.GetVideoScreenControl();
  if (!screen) return;
  if (screen->SupportsDimming()) {
    screen->SetDimmed(dim);
    // The mixer shows the change with its next frame.
    if (dim) Sleep(kDimmingMilliseconds);
    return;
  }
  // Without dimming, the current picture is set as a still for the pause, and null takes it away
  // again.
  screen->SetPausedImage(dim ? screen->GetCurrentImage() : nullptr);
}

PlaybackControl::RebuildResult PlaybackControl::RebuildAudioOutput() {
  const base::Clock::time_point now = base::Clock::now();
  // Set by the first attempt and cleared only by Open, so the elapsed time is zero at first and
  // grows with each retry on the same graph.
  if (!first_rebuild_) first_rebuild_ = now;
  RebuildResult rebuild{.elapsed = now - *first_rebuild_};
  // The result keeps its default, E_FAIL, on this path.
  if (!control_ || builder_.HasVideoRenderer()) {
    rebuild.fatal = true;
  } else {
    rebuild.result = RestartOnNewRenderer(&rebuild.fatal);
  }
  return rebuild;
}

HRESULT PlaybackControl::RestartOnNewRenderer(bool* fatal) {
  // The fader belongs to the old renderer. With the member empty, SetVolume, Pause and Seek act
  // directly from now on, and a retry after a failure below finds nothing more to abandon.
  if (const auto fader = std::exchange(fader_, nullptr)) fader->Abandon();
  // Pins can be connected only while their filters are stopped, so this comes before the new
  // renderer.
  RETURN_IF_FAILED(control_->Stop());
  RETURN_IF_FAILED(builder_.RebuildAudioOutput(fatal));
  // Volume and position come first, so that no loud burst from the wrong place gets out.
  if (const auto renderer = builder_.GetBasicAudio()) renderer->put_Volume(volume_millibels_);
  RETURN_IF_FAILED(SeekToSavedPosition());
  last_reading_.reset();
  const HRESULT result = control_->Run();
  running_ = SUCCEEDED(result);
  return result;
}

}  // namespace tarvo
