/*
 * Names the reporter, signal-processing and settings types that PlayerBase is built from for this
 * generation, and overrides the calls in which it differs. Its open methods take no tag from the
 * host, and they return 0 whatever the source.
 */
#pragma once

#include "player/dsp_config.h"
#include "player/player_base.h"
#include "player/player_config.h"
#include "player/window_reporter.h"

namespace tarvo {

// The first-generation player, which reports to a window of the host.
class CorePlayer : public PlayerBase<ICorePlayer, WindowReporter, DspConfig, PlayerConfig> {
 public:
  explicit CorePlayer(HWND host_window) : PlayerBase(host_window) {}

  int __stdcall OpenP2PSource(IHostDownload* download, IOpenOptions* options) override;
  int __stdcall Open(const wchar_t* path, IOpenOptions* options) override;
  int __stdcall Seek(int64_t position) override;
  bool __stdcall GetInstantMediaInfoFromMemory(const void* data, int64_t size, int64_t* duration,
                                               int* bit_rate, IWideStringReceiver* format_name,
                                               int* track_count, int* sample_rate, int* channels,
                                               int* bits_per_sample) override;

 private:
  // The common end of Open and OpenP2PSource. The source is taken by value and moved on to
  // StopAndOpen.
  int OpenSource(OpenRequest::Source source, IOpenOptions* options);
};

}  // namespace tarvo
