#pragma once

#include <dshow.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/com_ptr.h"
#include "base/lock.h"

namespace tarvo {

// Makes play, pause, stop and seek soft by ramping the DirectSound renderer's volume.
//
// It is called on the playback thread and never waits for a fade: the ramps run on the shared
// thread "AudioFading", whose last step does the pause, stop or seek. A fade keeps the fader, and
// with it the graph, alive. Each request cancels the fade before it.
class AudioFading : public std::enable_shared_from_this<AudioFading> {
 public:
  // Null unless `renderer` is the system's DirectSound renderer, in a graph.
  static std::shared_ptr<AudioFading> Create(IBasicAudio* renderer);

  AudioFading(ComPtr<IBasicAudio> audio, ComPtr<IMediaControl> control,
              ComPtr<IMediaSeeking> seeking);

  void SetStepTimes(int fade_in_milliseconds, int fade_out_milliseconds);

  // Sets the volume at which fade-ins end, and puts it on the renderer. What a running fade was
  // going to do is done at once.
  void SetVolume(int millibels);
  // Silences the renderer now, for the caller to run the graph. A pause that was fading out is off.
  void FadeIn();
  void PauseWithFade();
  // Stops at once without `fade`, and at the end of the stream.
  void StopWithFade(bool fade);
  // Fades back in afterwards. A pause that was fading out happens at once; an earlier seek that has
  // not happened yet never does.
  void SeekWithFade(int64_t position);

  // Where a seek that has not happened yet is going.
  std::optional<int64_t> PendingSeek() const;

  // Cuts the fades short: stops the graph now and lets go of it. The fader is of no use afterwards.
  void Abandon();
  // As Abandon, without stopping the graph: for one that must not be waited on.
  void LetGo();

 private:
  struct FadingState {
    bool cancelled = false;
    bool acts_when_cancelled = true;
  };

  // Its functions are called with `lock_` held.
  struct Fade {
    int target;
    int step_milliseconds;
    std::shared_ptr<FadingState> state;
    std::function<void()> final_action = {};
    std::function<void()> completion = {};  // Runs however the fade ends.
    std::optional<int> previous_volume = {};
  };

  // Cancels the current request and gives the state of the next.
  std::shared_ptr<FadingState> Supersede(bool with_final_action);
  void FadeOut(std::function<void()> action);
  void PostStep(Fade fade, int delay_milliseconds = 0);
  void Step(Fade fade);
  bool IsAtEndOfStream() const;

  // Held throughout a step, so that a request comes wholly before or after it.
  mutable base::Lock lock_;
  ComPtr<IBasicAudio> audio_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaSeeking> seeking_;
  std::shared_ptr<FadingState> state_ = std::make_shared<FadingState>();
  int target_volume_ = 0;
  int fade_in_step_ = 10;
  int fade_out_step_ = 10;
  // A cancelled fade acts only at its next step, by when later requests may have overtaken it.
  // These counts let it notice.
  unsigned runs_ = 0;
  unsigned seeks_ = 0;
  std::optional<int64_t> pending_seek_;
};

}  // namespace tarvo
