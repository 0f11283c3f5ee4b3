#pragma once

#include <utility>

#include "core/dll_root_obj.h"
#include "core/media_time.h"
#include "core/player_settings.h"
#include "player/player_engine.h"
#include "player/singing_front.h"
#include "trplayer/player.h"

namespace tarvo {

// What the two generations of players share: the methods that `Interface` has under the same name
// in both, and the further interfaces `Dsp` and `Config`. Called on the host's thread.
template <class Interface, class Reporter, class Dsp, class Config>
class PlayerBase : public Extends<DllRootObj, Interface> {
 public:
  HRESULT __stdcall NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == Dsp::kIid) return dsp_.NonDelegatingQueryInterface(iid, out);
    if (out && iid == Config::kIid) return config_.NonDelegatingQueryInterface(iid, out);
    if (out && iid == ISingingControl::kIid) return singing_.NonDelegatingQueryInterface(iid, out);
    return Extends<DllRootObj, Interface>::NonDelegatingQueryInterface(iid, out);
  }

  int __stdcall Play() override {
    playback().Play();
    return 0;
  }
  int __stdcall Pause() override {
    playback().Pause();
    return 0;
  }
  int __stdcall Stop() override {
    playback().Stop();
    return 0;
  }
  int __stdcall Seek(int64_t position) override {
    playback().Seek(position);
    return 0;
  }
  int __stdcall Reserved() override { return 0; }

  int __stdcall SetVolume(int volume) override {
    playback().SetVolume(volume);
    return 0;
  }
  int __stdcall GetVolume() override { return playback().GetVolume(); }
  int __stdcall SetMute(bool mute) override {
    playback().SetMute(mute);
    return 0;
  }
  int __stdcall GetMute() override { return playback().GetMute(); }
  int __stdcall SetBalance(int balance) override {
    playback().SetBalance(balance);
    return 0;
  }
  int __stdcall GetBalance() override { return playback().GetBalance(); }
  int __stdcall SetAudioTrack(int track) override {
    playback().SetAudioTrack(track);
    return 0;
  }

  int __stdcall GetMediaInfo(MediaInfoBlock* info) override {
    if (info) *info = playback().GetMediaInfo();
    return 0;
  }

  int __stdcall StartRecording(const wchar_t* path, int64_t duration_limit,
                               IAsyncCallback* progress, int format, int id) override {
    playback().StartRecording(path ? path : L"", duration_limit, progress, format, id);
    return 0;
  }
  int __stdcall StopRecording(int id) override {
    playback().StopRecording(id);
    return 0;
  }

  int __stdcall SetBufferingDuration(int milliseconds) override {
    PlayerSettings::Get().SetBufferingDuration(milliseconds * kUnitsPerMillisecond);
    return 0;
  }
  int __stdcall GetBufferingDuration() override {
    return static_cast<int>(PlayerSettings::Get().GetBufferingDuration() / kUnitsPerMillisecond);
  }

 protected:
  explicit PlayerBase(auto... reporter_arguments) : reporter_(reporter_arguments...) {}

  // Stops what was open and opens `source`. `next_generation` is called in between.
  void StopAndOpen(OpenRequest::Source source, IOpenOptions* options, auto next_generation) {
    Stop();
    OpenRequest request{std::move(source)};
    if (options) {
      request.range = {options->GetStartPosition(), options->GetEndPosition()};
      request.audio_track_mapping = options->GetAudioTrackMapping();
    }
    request.generation = next_generation();
    playback().Open(request);
  }

  Reporter& reporter() { return reporter_; }
  AsyncPlaybackControl& playback() { return engine_.playback(); }

 private:
  Reporter reporter_;
  PlayerEngine engine_{reporter_};
  Dsp dsp_{this->owner(), engine_};
  Config config_{this->owner(), engine_};
  // Goes first: the karaoke listens to the playback.
  SingingFront singing_{this->owner(), engine_};
};

}  // namespace tarvo
