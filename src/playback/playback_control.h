#pragma once

#include <dshow.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/com_ptr.h"
#include "demux/splitter/splitter_interfaces.h"
#include "playback/graph/graph_builder.h"
#include "playback/open_request.h"
#include "trplayer/media_info.h"

namespace tarvo {

class ASPManager;
class AudioFading;

// Owns one player's filter graph, on the playback thread. Without a graph, operations give
// E_UNEXPECTED or nothing. Times are in 100 ns from the start of the media.
class PlaybackControl {
 public:
  struct RebuildResult {
    HRESULT result = E_FAIL;
    bool fatal = false;             // Trying again is pointless.
    base::Clock::duration elapsed;  // Since the first rebuild of this graph.
  };

  explicit PlaybackControl(std::shared_ptr<ASPManager> asp_manager);
  // Graphs that are still fading out are stopped now.
  ~PlaybackControl();

  // Replaces the graph; there is none after a failure.
  HRESULT Open(IBaseFilter* source);
  HRESULT SetRange(const PlayRange& range);
  // Stops the graph and lets go of it.
  void Stop();

  // These three fade where the graph allows it, and then finish after they have returned.
  HRESULT Run();
  HRESULT Pause();
  HRESULT Seek(int64_t position);
  HRESULT PauseGraph();  // At once.
  // Seeks to the current position, at once.
  void Refresh();

  // During a faded seek, its target.
  std::optional<int64_t> GetPosition();
  std::optional<int64_t> UpdateDuration() const;
  // From the stream time to the graph's stop position, in 100 ns; nothing without a graph or while
  // a faded seek is pending. The stream time goes on from the position last read while running by
  // the graph's clock, since some graphs give the stop position as soon as the end is reported.
  std::optional<int64_t> TimeLeftToPlay() const;
  // Nothing without an audio stream.
  std::optional<MediaInfoBlock> ReadMediaInfo() const;
  ComPtr<IMediaEventEx> GetMediaEvents() const { return builder_.graph().As<IMediaEventEx>(); }
  // For a graph that must not be waited on: Stop lets go of it without stopping it.
  void AbandonGraph();
  ComPtr<IBufferingControl> GetBufferingControl() const;

  void SetVolume(int percent);
  void SetBalance(int percent);
  HRESULT SetAudioTrack(int track);
  // The renderer's volume when it is not the one last set.
  std::optional<int> GetChangedVolumePercent() const;

  // Fading cannot be turned off: disabled, it has the default durations, which are also the least.
  void SetFadeEnabled(bool enabled);
  void SetFadeDurations(int fade_in_milliseconds, int fade_out_milliseconds);

  // Darkens the picture while paused.
  void DimVideo(bool dim);

  // After a device error: plays on through a new renderer, without fades until the next open.
  RebuildResult RebuildAudioOutput();

 private:
  static constexpr int kDefaultFadeMilliseconds = 600;

  HRESULT BuildGraph(IBaseFilter* source);
  void CreateFader();
  void SetFadeSteps(int fade_in_milliseconds, int fade_out_milliseconds);
  HRESULT SeekToSavedPosition();
  HRESULT RestartOnNewRenderer(bool* fatal);

  const std::shared_ptr<ASPManager> asp_manager_;
  GraphBuilder builder_;
  // Both exist exactly when the graph does.
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaSeeking> seeking_;

  std::shared_ptr<AudioFading> fader_;
  std::vector<std::weak_ptr<AudioFading>> stopping_faders_;
  int fade_in_milliseconds_ = kDefaultFadeMilliseconds;
  int fade_out_milliseconds_ = kDefaultFadeMilliseconds;

  int volume_millibels_ = 0;
  int64_t saved_position_ = 0;  // Where to go on after a rebuild.
  std::optional<base::Clock::time_point> first_rebuild_;

  // The position last read from the running graph, and the time by its clock when it was read.
  struct PositionReading {
    int64_t position;
    int64_t clock_time;
  };
  std::optional<int64_t> ClockTime() const;
  std::optional<PositionReading> last_reading_;
  bool running_ = false;
};

}  // namespace tarvo
