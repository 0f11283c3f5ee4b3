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

// Wine's DirectSound renderer never releases the clock that it hands out, and once a video renderer
// has asked that clock for a notification, the clock's thread outlives the graph. There, where that
// clock reads no more than the system's time anyway, a graph with video gets a clock of the
// system's own. Elsewhere the audio renderer keeps the time, and nothing changes.
HRESULT ChooseVideoGraphClock(IFilterGraph* graph);

extern const CLSID kEnhancedVideoRenderer;
extern const CLSID kVideoMixingRenderer7;
extern const CLSID kVideoMixingRenderer9;
extern const CLSID kLegacyVideoRenderer;

}  // namespace tarvo
