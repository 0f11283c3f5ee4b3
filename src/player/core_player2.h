/*
 * Declares the player that reports to a sink and takes the host's tag with each open request.
 * PlayerBase supplies what both generations share, and Extends adds IMediaErrorEvent to the
 * interfaces of the same object.
 */
#pragma once

#include "player/dsp_config.h"
#include "player/player_base.h"
#include "player/player_config.h"
#include "player/sink_reporter.h"

namespace tarvo::core_player2 {

// The second-generation player, which reports to an event sink of the host.
class CorePlayer : public Extends<PlayerBase<ICorePlayer2, SinkReporter, DspConfig2, PlayerConfig2>,
                                  IMediaErrorEvent> {
 public:
  // Both pointers go through Extends to PlayerBase unchanged.
  CorePlayer(IPlayerEventSink* sink, IPlayerHostServices* services) : Extends(sink, services) {}

  int __stdcall OpenP2PSource(IHostDownload* download, int tag, IOpenOptions* options) override;
  int __stdcall OpenStream(ISourceStream* stream, int tag, IOpenOptions* options) override;
  // False for a null path or one that is no disc; the other two open methods return 0 in every
  // case.
  bool __stdcall Open(const wchar_t* path, int tag, IOpenOptions* options) override;
  int __stdcall SetVolume(int volume) override;
  int __stdcall SetMute(bool mute) override;
  int __stdcall SetReadAheadDuration(int milliseconds) override;
  int __stdcall GetReadAheadDuration() override;
  int64_t __stdcall GetBufferedDuration() override;
  int __stdcall Refresh() override;

  bool __stdcall SetErrorHandler(IMediaErrorHandler* handler) override;
};

}  // namespace tarvo::core_player2
