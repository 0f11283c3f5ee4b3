#pragma once

#include <windows.h>

#include <vector>

#include "core/output_device_state.h"
#include "playback/graph/filter_candidates.h"

namespace tarvo {

// The system's video renderers, each in the three ways of drawing into the host's window, the
// configured way first: the first renderer in all three, then the next. A configured renderer that
// is one of them comes first, and stays ahead of the others in later lists. The filters are made on
// "VideoRendererMessageThread", whose message loop their windows and devices need; they are
// configured on the calling thread.
class RendererCandidates : public FilterCandidates {
 public:
  RendererCandidates(HWND window, VideoRendererChoice choice);

 private:
  int Count() const override { return static_cast<int>(classes_.size() * modes_.size()); }
  HRESULT Create(int turn, IBaseFilter** filter) override;

  const HWND window_;
  std::vector<CLSID> classes_;
  std::vector<VideoRenderMode> modes_;
};

// Sets `renderer` up to draw into `window` in `mode`.
HRESULT ConfigureVideoRenderer(IBaseFilter* renderer, HWND window, VideoRenderMode mode);

// A graph with video and sound gets a clock of the system's own, and the audio renderer follows it
// as it follows any clock that is not its own. Some DirectSound renderers (Wine's) never release
// the clock that they hand out, and once a video renderer has asked that clock for a notification,
// the clock's thread outlives the graph; with the system's clock, nothing of the graph is left
// behind on any system, and every system takes the same path.
HRESULT ChooseVideoGraphClock(IFilterGraph* graph);

extern const CLSID kEnhancedVideoRenderer;
extern const CLSID kVideoMixingRenderer7;
extern const CLSID kVideoMixingRenderer9;
extern const CLSID kLegacyVideoRenderer;

}  // namespace tarvo
