// The functions that trplayer.dll exports. The first twelve have no names, so a host loads the
// library and looks them up:
//
//   HMODULE library = LoadLibraryW(L"trplayer.dll");
//   tarvo::ICorePlayer* player = nullptr;
//   tarvo::kCreateCorePlayer.From(library)(&player, window);
//
// Factories return E_POINTER for a null `out`, and otherwise S_OK with one reference. The first
// object created initialises COM on the calling thread and the last one released uninitialises it,
// so do both on one thread, and release everything before freeing the library.
#pragma once

#include <stdint.h>
#include <windows.h>

namespace tarvo {

struct IAudioInformationExtracter;
struct ICorePlayer;
struct ICorePlayer2;
struct IDecoderEx;
struct IExceptionSink;
struct IPlayerEventSink;
struct IPlayerHostServices;
struct IReplayGainCalc;
struct ISourceStream;
struct IThreadCpuUsageControl;
struct ITrackInfoReceiver;
struct IWideStringReceiver;
class PlayerSettings;

// An export's ordinal together with its type.
template <typename Function>
struct Export {
  // Null when `library` lacks it.
  Function From(HMODULE library) const {
    const auto address = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  }

  WORD ordinal;
};

// The offline objects (audio_analysis.h, decoder_ex.h), with CreateAudioInformationExtracter.
using CreateReplayGainCalcFn = HRESULT(__stdcall*)(IReplayGainCalc** out);
constexpr Export<CreateReplayGainCalcFn> kCreateReplayGainCalc{1};

using CreateDecoderExFn = HRESULT(__stdcall*)(IDecoderEx** out);
constexpr Export<CreateDecoderExFn> kCreateDecoderEx{2};

// A first-generation player that posts its events to `host_window` (player_messages.h).
using CreateCorePlayerFn = HRESULT(__stdcall*)(ICorePlayer** out, HWND host_window);
constexpr Export<CreateCorePlayerFn> kCreateCorePlayer{3};

// Connects to `url` on the calling thread, over its protocol and the proxy settings. Returns the
// milliseconds that took, or -1 when it could not connect.
using ProbeStreamUrlFn = int(__stdcall*)(const wchar_t* url);
constexpr Export<ProbeStreamUrlFn> kProbeStreamUrl{4};

// Does nothing.
using ReturnFalseFn = bool(__stdcall*)(int, int, int, int, int, int);
constexpr Export<ReturnFalseFn> kReturnFalse{5};

using CreateThreadCpuUsageControlFn = HRESULT(__stdcall*)(IThreadCpuUsageControl** out);
constexpr Export<CreateThreadCpuUsageControlFn> kCreateThreadCpuUsageControl{6};

using CreateAudioInformationExtracterFn = HRESULT(__stdcall*)(IAudioInformationExtracter** out);
constexpr Export<CreateAudioInformationExtracterFn> kCreateAudioInformationExtracter{7};

// Set takes a reference to the process-wide sink (exception_sink.h); Clear gives it back.
using SetExceptionSinkFn = void(__stdcall*)(IExceptionSink* sink);
constexpr Export<SetExceptionSinkFn> kSetExceptionSink{8};
using ClearExceptionSinkFn = void(__stdcall*)(IExceptionSink* sink);
constexpr Export<ClearExceptionSinkFn> kClearExceptionSink{9};

// The process-wide settings object, opaque to the host and gone with the last player. It is what
// filter libraries receive in "tarvo_SetPlayerConfigDelegate".
using GetPlayerSettingsFn = PlayerSettings*(__stdcall*)();
constexpr Export<GetPlayerSettingsFn> kGetPlayerSettings{10};

// Waits of more than a second from opening or buffering to playing, over all players since the
// library was loaded. `weight` grows by 800,000 with each. Writes nothing if a pointer is null.
using GetPlaybackStallStatisticsFn = void(__stdcall*)(int64_t* weight, int64_t* total_milliseconds,
                                                      int* count);
constexpr Export<GetPlaybackStallStatisticsFn> kGetPlaybackStallStatistics{11};

// The time played since the library was loaded.
using GetListenedSecondsFn = void(__stdcall*)(double* seconds);
constexpr Export<GetListenedSecondsFn> kGetListenedSeconds{12};

// A second-generation player; also exported as "CreatePlayer2". `sink` and `services`
// (player_events.h) may be null.
using CreatePlayer2Fn = HRESULT(__stdcall*)(ICorePlayer2** out, IPlayerEventSink* sink,
                                            IPlayerHostServices* services);
constexpr Export<CreatePlayer2Fn> kCreatePlayer2{13};

// Reads the format of `stream` on the calling thread, without a player; also exported as
// "GetInstantMediaInfo". Any result pointer may be null. The duration is in 100 ns, the bit rate in
// bit/s, and the format's short name ("mp3", "wav") goes to ReceiveValue. Offset and length give
// the bytes that hold the sound. False when the format is unknown.
using GetInstantMediaInfoFn = bool(__stdcall*)(ISourceStream* stream, int64_t* duration,
                                               int* bit_rate, IWideStringReceiver* format_name,
                                               int* track_count, int* sample_rate, int* channels,
                                               int* bits_per_sample, int* data_offset,
                                               int* data_length);
constexpr Export<GetInstantMediaInfoFn> kGetInstantMediaInfo{14};

// Lists the tracks of an SACD drive or disc image on the calling thread, those of the two-channel
// area first, each with its duration, its title and the album's title and artist; also exported as
// "GetCDTrackInfo". `receiver` may be null. False when the path is no SACD source or has no tracks.
using GetCDTrackInfoFn = bool(__stdcall*)(const wchar_t* path, ITrackInfoReceiver* receiver);
constexpr Export<GetCDTrackInfoFn> kGetCDTrackInfo{15};

}  // namespace tarvo
