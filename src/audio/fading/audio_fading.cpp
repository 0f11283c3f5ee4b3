/*
 * Turns playback requests into volume ramps that end in the action asked for. A request such as a
 * pause takes the lock, marks the state of the fade before it as cancelled and posts a Fade with a
 * fresh state. Step then moves the volume along on the fading thread and posts itself again until
 * the target is reached. A cancelled fade stays in the queue, and its next step settles what it
 * still has to do. StopWithFade, Abandon and LetGo nest their locking, so the lock must let its
 * holder take it again.
 */
#include "audio/fading/audio_fading.h"

#include <amaudio.h>

#include <utility>

#include "audio/fading/fade_curve.h"
#include "audio/volume.h"
#include "core/singleton.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

constexpr IID kIidAMDirectSound = {
    0x546F4260, 0xD53E, 0x11CF, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};

struct AudioFadingThread : SETranslatedThread {
  AudioFadingThread() : SETranslatedThread("AudioFading") { Start(); }
};

base::Thread& GetAudioFadingThread() { return Singleton<AudioFadingThread>::Get(); }

// The waveOut renderer answers IAMDirectSound too, but has no focus window. Wine's DirectSound
// renderer has none either, though it takes a volume as Windows' does; so a renderer that names
// itself the DirectSound renderer and gives its volume is faded too.
bool PlaysThroughDirectSound(IBasicAudio& renderer) {
  ComPtr<IAMDirectSound> direct_sound;
  if (FAILED(renderer.QueryInterface(kIidAMDirectSound, direct_sound.PutVoid()))) return false;
  HWND window = nullptr;
  BOOL mixing = FALSE;
  // Any answer but E_NOTIMPL, even another failure, counts as having a focus window.
  if (direct_sound->GetFocusWindow(&window, &mixing) != E_NOTIMPL) return true;
  const auto persist = base::Query<IPersist>(&renderer);
  CLSID class_id{};
  long volume = 0;
  return persist && SUCCEEDED(persist->GetClassID(&class_id)) && class_id == CLSID_DSoundRender &&
         SUCCEEDED(renderer.get_Volume(&volume));
}

}  // namespace

std::shared_ptr<AudioFading> AudioFading::Create(IBasicAudio* renderer) {
  const auto filter = base::Query<IBaseFilter>(renderer);
  FILTER_INFO info{};
  if (!filter || !PlaysThroughDirectSound(*renderer) || FAILED(filter->QueryFilterInfo(&info))) {
    return nullptr;
  }
  // QueryFilterInfo has already added a reference to the graph for the caller, hence the adoption.
  const auto graph = ComPtr<IFilterGraph>::Adopt(info.pGraph);
  auto control = graph.As<IMediaControl>();
  auto seeking = graph.As<IMediaSeeking>();
  if (!control || !seeking) return nullptr;
  return std::make_shared<AudioFading>(renderer, std::move(control), std::move(seeking));
}

AudioFading::AudioFading(ComPtr<IBasicAudio> audio, ComPtr<IMediaControl> control,
                         ComPtr<IMediaSeeking> seeking)
    : audio_(std::move(audio)), control_(std::move(control)), seeking_(std::move(seeking)) {}

void AudioFading::SetStepTimes(int fade_in_milliseconds, int fade_out_milliseconds) {
  base::AutoLock hold(lock_);
  fade_in_step_ = fade_in_milliseconds;
  fade_out_step_ = fade_out_milliseconds;
}

void AudioFading::SetVolume(int millibels) {
  base::AutoLock hold(lock_);
  target_volume_ = millibels;
  Supersede(/*with_final_action=*/true);
  audio_->put_Volume(millibels);
}

void AudioFading::FadeIn() {
  base::AutoLock hold(lock_);
  // Supersede below drops a pause that is still the current request. The count reaches one that
  // SetVolume or a seek has already cancelled with leave to act, but whose next step is yet to
  // come.
  ++runs_;
  audio_->put_Volume(kSilenceMillibels);
  PostStep({target_volume_, fade_in_step_, Supersede(/*with_final_action=*/false)});
}

void AudioFading::PauseWithFade() {
  base::AutoLock hold(lock_);
  FadeOut([this, run = runs_] {
    if (run == runs_) control_->Pause();
  });
}

void AudioFading::StopWithFade(bool fade) {
  base::AutoLock hold(lock_);
  ++runs_;  // Pausing a stopped graph would start it again.
  if (fade && !IsAtEndOfStream()) {
    FadeOut([this] { control_->Stop(); });
  } else {
    Abandon();
  }
}

void AudioFading::SeekWithFade(int64_t position) {
  base::AutoLock hold(lock_);
  pending_seek_ = position;
  const auto state = Supersede(/*with_final_action=*/true);
  // Shares the seek's state, so a request that cancels the seek also ends this fade-in at its
  // first step. The target and step time are read when it is called, not now.
  const auto fade_back_in = [this, state] { PostStep({target_volume_, fade_in_step_, state}); };
  // Of two quick seeks, number 1 finds seeks_ at 2 and gives up. Only the newest takes
  // pending_seek_, which therefore still holds a position.
  const auto seek = [this, number = ++seeks_] {
    if (number != seeks_) return;
    LONGLONG target = *std::exchange(pending_seek_, std::nullopt);
    seeking_->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                           AM_SEEKING_NoPositioning);
  };
  // The seek is the completion, so it happens even when a pause or FadeIn cancels this fade; the
  // fade back in is the final action and is then dropped.
  PostStep({kSilenceMillibels, fade_out_step_, state, fade_back_in, seek});
}

std::optional<int64_t> AudioFading::PendingSeek() const {
  base::AutoLock hold(lock_);
  return pending_seek_;
}

void AudioFading::Abandon() {
  base::AutoLock hold(lock_);
  if (control_) control_->Stop();
  LetGo();
}

void AudioFading::LetGo() {
  base::AutoLock hold(lock_);
  audio_.reset();
  seeking_.reset();
  control_.reset();
}

// Call it with the lock held. It writes through the old state, which the queued fade shares, and
// then replaces it. Later requests cannot reach the old state, so the first one to cancel a fade
// decides whether its final action runs.
std::shared_ptr<AudioFading::FadingState> AudioFading::Supersede(bool with_final_action) {
  *state_ = {.cancelled = true, .acts_when_cancelled = with_final_action};
  return state_ = std::make_shared<FadingState>();
}

void AudioFading::FadeOut(std::function<void()> action) {
  PostStep({kSilenceMillibels, fade_out_step_, Supersede(/*with_final_action=*/false),
            std::move(action)});
}

void AudioFading::PostStep(Fade fade, int delay_milliseconds) {
  // The task's shared_ptr keeps the fader alive, which the bare `this` in the actions relies on.
  GetAudioFadingThread().PostDelayedTask(
      [self = shared_from_this(), fade = std::move(fade)] { self->Step(fade); },
      base::Milliseconds(delay_milliseconds));
}

void AudioFading::Step(Fade fade) {
  base::AutoLock hold(lock_);
  // LetGo clears control_ and seeking_ together with audio_, and the actions below call through
  // them.
  if (!audio_) return;
  if (fade.state->cancelled) {
    if (fade.state->acts_when_cancelled && fade.final_action) fade.final_action();
    if (fade.completion) fade.completion();
    return;
  }

  if (long current = 0; SUCCEEDED(audio_->get_Volume(&current))) {
    FadeStep next = AudioFadingStep(current, fade.target, fade.step_milliseconds);
    // The renderer may have rounded the previous volume back across a point of the table.
    if (next.volume == fade.previous_volume) {
      // In a fade-out with a stride of one, point 4 that reads back slightly louder is looked up
      // as point 5, and 5 - 1 is 4 again. Counting from the intended volume instead gives point 3,
      // so the fade cannot stall.
      next = AudioFadingStep(next.volume, fade.target, next.milliseconds);
    }
    if (next.volume != fade.target) {
      audio_->put_Volume(next.volume);
      fade.previous_volume = next.volume;
      PostStep(std::move(fade), next.milliseconds);
      return;
    }
  }
  audio_->put_Volume(fade.target);
  // The completion goes first: a seek moves the position while the sound is silent, and only then
  // is the fade back in posted.
  if (fade.completion) fade.completion();
  if (fade.final_action) fade.final_action();
}

bool AudioFading::IsAtEndOfStream() const {
  LONGLONG current = 0;
  LONGLONG stop = 0;
  // Positions that cannot be read count as not at the end, so the stop still fades.
  return SUCCEEDED(seeking_->GetPositions(&current, &stop)) && current >= stop;
}

}  // namespace tarvo
