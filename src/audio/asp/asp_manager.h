#pragma once

#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "audio/asp/branch_callback.h"
#include "audio/pcm_format.h"
#include "base/com_ptr.h"
#include "base/lock.h"
#include "base/message_loop.h"
#include "base/signal.h"
#include "trplayer/async_callback.h"
#include "trplayer/host_audio_processor.h"

namespace tarvo {

class ASP;
class IIREq;
class RecordASP;
class SpectrumMonitor;
class VolumeAmplifier;

// The process-wide owner of the audio signal processors. The played sound goes to the branch
// callback, the host's processor, the chain (recorders, equaliser, amplifier) and the spectrum, in
// that order. Only the sound of the newest living ASP filter is processed. Any thread may call it.
class ASPManager {
 public:
  // Tells the players apart: any address that is unique to one player while it lives.
  using PlayerId = const void*;
  // (magnitudes as floats, their count), fired on the thread "ASPManager". The memory stays
  // readable for as long as the library is loaded, and unchanged for more than a second.
  using SpectrumSignal = base::Signal<const void*, int>;

  // Every player and every ASP filter keeps the pointer. The manager and its settings end with the
  // last of them, and the next call makes a new one.
  static std::shared_ptr<ASPManager> GetInstance();

  ASPManager();
  ~ASPManager();

  // In decibels, clamped to -20..20. It is part of the equaliser, which starts flat and without
  // preamplification each time it is enabled.
  float GetPreamp() const;
  void SetPreamp(float decibels);
  void EnableEqualizer(bool enable);
  void SetBandGain(int band, float value);

  void EnableSpectrum(bool enable);
  SpectrumSignal& spectrum_signal() { return spectrum_signal_; }

  void SetHostProcessor(IHostAudioProcessor* processor);
  void SetBranchCallback(std::shared_ptr<BranchCallback> callback);

  // Replaces the recording with the same id. `limit` is in 100 ns, 0 for none. E_FAIL when no
  // encoder of that type can be opened on `path`.
  HRESULT StartRecord(PlayerId player, const wchar_t* path, int64_t limit, IAsyncCallback* listener,
                      int encoder_type, int id);
  // Completes the file. S_FALSE for an unknown id.
  HRESULT StopRecord(int id);

  // For the playback control's volume signal. The amplifier does the part above 100.
  void OnVolume(PlayerId player, int volume);
  // The player is going: its recordings are completed and its volume no longer counts.
  void RemovePlayer(PlayerId player);

  // The rest is for the ASP filters, which name themselves by the index from RegisterFilter.
  int RegisterFilter();
  void UnregisterFilter(int filter);
  void SetFormat(int filter, const PcmFormat& format);
  void SetRendererStats(int filter, IAMAudioRendererStats* stats);
  void OnNewSegment(int filter, int64_t segment_start);
  void OnFilterRunStateChanged(int filter, bool paused);
  void Flush(int filter);
  // Processes the first `length` bytes of `buffer`, which start at `start_time` in the segment, in
  // place. Returns their new length: whole frames that fit `buffer`. `heard_at` is when the first
  // frame will be heard, on base::NowInTicks' time line, or 0 when that is not known; it goes to
  // the branch.
  size_t ProcessSample(int filter, std::span<std::byte> buffer, size_t length, int64_t start_time,
                       int64_t heard_at = 0);

 private:
  struct FilterState {
    PcmFormat format;
    int64_t segment_start = 0;
    bool new_stream = false;
    bool running = false;
    ComPtr<IAMAudioRendererStats> renderer_stats;
  };
  struct Recording {
    PlayerId player = nullptr;
    std::shared_ptr<RecordASP> recorder;
  };
  // What one block goes through, copied so that `lock_` is free while the host's code runs.
  struct Route {
    std::shared_ptr<BranchCallback> branch;
    ComPtr<IHostAudioProcessor> host_processor;
    std::vector<std::shared_ptr<ASP>> chain;
  };

  // Calls into the host's processor; one that faults is taken out. Takes `lock_`.
  void RunHostCall(IHostAudioProcessor* processor, const base::Task& call);
  bool IsNewestFilter(int filter) const;
  // These need `lock_`.
  bool IsNewest(int filter) const;
  void AddToChain(std::shared_ptr<ASP> processor);
  void ForgetVolume(PlayerId player);
  void UpdateAmplifier();

  // Returns whether there were any.
  bool StopRecordsIf(const std::function<bool(int id, const Recording&)>& matches);

  // Held while processors run, so that no two threads are ever inside one. Taken before `lock_`.
  base::Lock processing_lock_;
  int last_processed_filter_ = 0;

  mutable base::Lock lock_;
  Route route_;
  float preamp_ = 0;
  std::shared_ptr<IIREq> equalizer_;
  const std::shared_ptr<VolumeAmplifier> amplifier_;
  std::vector<std::pair<PlayerId, int>> volumes_;  // The one set last is at the back, and counts.
  std::map<int, Recording> recordings_;
  std::map<int, FilterState> filters_;
  int next_filter_ = 0;

  SpectrumSignal spectrum_signal_;
  const std::unique_ptr<SpectrumMonitor> spectrum_;
};

}  // namespace tarvo
