// The library's whole surface; trplayer.def gives the ordinals.

#include "trplayer/exports.h"
#include "analysis/audio_information_extracter.h"
#include "analysis/decoder_ex.h"
#include "analysis/replay_gain_calc.h"
#include "core/media_time.h"
#include "core/player_settings.h"
#include "network/cache/real_time_stream_cache.h"
#include "player/core_player.h"
#include "player/core_player2.h"
#include "player/instant_media_info.h"
#include "player/playback_statistics.h"
#include "runtime/cpu_usage/thread_cpu_usage_control.h"
#include "runtime/exception_report.h"
#include "sacd/super_cd_stream.h"

namespace tarvo {
namespace {

// What ProbeStreamUrl answers when it is given no URL at all.
constexpr int kNoConnection = -1;

}  // namespace

extern "C" {

// The template argument names the class to build; in the exports below that take more than `out`,
// the rest goes to its constructor.
HRESULT __stdcall CreateReplayGainCalc(IReplayGainCalc** out) {
  return CreateForHost<ReplayGainCalc>(out);
}

HRESULT __stdcall CreateDecoderEx(IDecoderEx** out) { return CreateForHost<DecoderEx>(out); }

HRESULT __stdcall CreateCorePlayer(ICorePlayer** out, HWND host_window) {
  return CreateForHost<CorePlayer>(out, host_window);
}

int __stdcall ProbeStreamUrl(const wchar_t* url) {
  // Null is answered here and does not reach Probe.
  return url ? RealTimeStreamCache::Probe(url) : kNoConnection;
}

// Under __stdcall the callee removes the arguments from the stack, so on 32-bit x86 the six
// parameters must match what callers push, though none is read.
bool __stdcall ReturnFalse(int, int, int, int, int, int) { return false; }

HRESULT __stdcall CreateThreadCpuUsageControl(IThreadCpuUsageControl** out) {
  return CreateForHost<ThreadCpuUsageControl>(out);
}

HRESULT __stdcall CreateAudioInformationExtracter(IAudioInformationExtracter** out) {
  return CreateForHost<AudioInformationExtracter>(out);
}

void __stdcall SetExceptionSink(IExceptionSink* sink) { InstallExceptionSink(sink); }

void __stdcall ClearExceptionSink(IExceptionSink* sink) { RemoveExceptionSink(sink); }

// The address of the one shared object, not a copy: the caller must not free it, and a change
// through it is seen by whatever else reads the settings.
void* __stdcall GetPlayerSettings() { return &PlayerSettings::Get(); }

void __stdcall GetPlaybackStallStatistics(int64_t* weight, int64_t* total_milliseconds,
                                          int* count) {
  // All or nothing: if one pointer is null, the other two are not written either.
  if (!weight || !total_milliseconds || !count) return;
  // The totals are fetched once, so the three figures come from the same call.
  const PlaybackStatistics::Totals totals = PlaybackStatistics::Get().totals();
  *weight = totals.stall_weight;
  *total_milliseconds = totals.stall_milliseconds;
  *count = totals.stall_count;
}

void __stdcall GetListenedSeconds(double* seconds) {
  if (seconds) *seconds = PlaybackStatistics::Get().totals().listened_seconds;
}

HRESULT __stdcall CreatePlayer2(ICorePlayer2** out, IPlayerEventSink* sink,
                                IPlayerHostServices* services) {
  return CreateForHost<core_player2::CorePlayer>(out, sink, services);
}

bool __stdcall GetInstantMediaInfo(ISourceStream* stream, int64_t* duration, int* bit_rate,
                                   IWideStringReceiver* format_name, int* track_count,
                                   int* sample_rate, int* channels, int* bits_per_sample,
                                   int* data_offset, int* data_length) {
  // The pointers are matched by position, so their order must follow the fields of
  // InstantMediaInfoOut. CorePlayer's in-memory variant passes the same list without the last two.
  return ReadInstantMediaInfo(stream, {duration, bit_rate, format_name, track_count, sample_rate,
                                       channels, bits_per_sample, data_offset, data_length});
}

// True when at least one track was found. The receiver may be null; the call then only tells
// whether the path has tracks.
bool __stdcall GetCDTrackInfo(const wchar_t* path, ITrackInfoReceiver* receiver) {
  if (!path) return false;
  std::vector<SuperCDTrackInfo> tracks;
  try {
    // The whole list is read before the first track is delivered, so a read that throws gives
    // false and no partial list. The exception must not cross into the host, which may be built
    // with another compiler.
    tracks = ReadSuperCDTrackList(path);
  } catch (const std::exception&) {
    return false;
  }
  if (receiver) {
    // Keeps the receiver alive if the host lets go of its own reference during a callback.
    const ComPtr<ITrackInfoReceiver> held(receiver);
    for (const SuperCDTrackInfo& track : tracks) {
      // The multiplication comes before the cast, so a fraction of a second is kept: 2.5 gives two
      // and a half times kUnitsPerSecond. The strings belong to `tracks` and end with this call,
      // so a receiver must copy what it wants to keep.
      receiver->ReceiveTrack(track.index, static_cast<int64_t>(track.duration * kUnitsPerSecond),
                             track.title.c_str(), track.album_title.c_str(),
                             track.album_artist.c_str());
    }
  }
  return !tracks.empty();
}

}  // extern "C"
}  // namespace tarvo
