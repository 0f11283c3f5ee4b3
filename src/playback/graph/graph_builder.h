#pragma once

#include <dshow.h>

#include <memory>
#include <vector>

#include "audio/switching/channel_select.h"
#include "base/com_ptr.h"
#include "filter_base/get_audio_info.h"
#include "filter_base/system_iids.h"
#include "playback/graph/filter_graph.h"

namespace tarvo {

class ASPManager;
class VideoScreenControl;

// Builds the filter graph of one request and finds its filters afterwards. Used by one thread at a
// time. A build that fails leaves no graph.
class GraphBuilder {
 public:
  // A graph that plays `source`, through the processors of `manager` unless that is null.
  //   VFW_E_UNKNOWN_FILE_TYPE: no splitter, or no decoder for the sound.
  //   VFW_E_UNSUPPORTED_AUDIO: more than two audio streams, or decoded sound that is not PCM.
  //   Two audio streams are decoded into a "Stream Selector".
  //   E_UNEXPECTED: video, but the host has no window for it.
  //   E_FAIL: no video decoder, or no renderer (also for sound that needs no decoder).
  HRESULT Build(IBaseFilter* source, std::shared_ptr<ASPManager> manager);
  // A graph that decodes the first audio stream, if there is one, into `sink`.
  HRESULT BuildDecodeGraph(IBaseFilter* source, IBaseFilter* sink);
  void Reset();

  // Replaces the audio renderer of a stopped graph. `no_device` is set when the old one is gone and
  // no new one connects.
  HRESULT RebuildAudioOutput(bool* no_device);

  // Each is null when the graph has no such thing.
  const ComPtr<IFilterGraph>& graph() const { return graph_.get(); }
  ComPtr<IBaseFilter> FindSplitter() const { return graph_.Find(kSplitterName); }
  ComPtr<IBasicAudio> GetBasicAudio() const;
  ComPtr<IAMStreamSelect> FindStreamSelector() const;
  ComPtr<IChannelSelect> FindChannelSelector() const;
  ComPtr<IGetAudioInfo> GetAudioInfo() const;
  bool HasVideoRenderer() const { return graph_.Find(kVideoRendererName) != nullptr; }
  // The control of the picture in the host's window; null without video.
  std::shared_ptr<VideoScreenControl> GetVideoScreenControl() const { return screen_control_; }

  // Puts an "Audio Channel Selector" before the processing filter and renderer, for karaoke
  // videos. S_FALSE, changing nothing, without sound or for sound that the selector refuses (mono,
  // more than two channels). On a failure the graph is to be abandoned.
  HRESULT InsertChannelSelector();

 private:
  using Pins = std::vector<ComPtr<IPin>>;

  HRESULT ResetOnFailure(HRESULT result);
  // Starts a graph with the source and a splitter, and gives the splitter's outputs.
  HRESULT BuildFront(IBaseFilter* source, Pins* streams);
  HRESULT TrySplitters(IPin* source_pin, bool strict, Pins* streams);
  HRESULT RoutePins(const Pins& streams);
  HRESULT RouteToSink(const Pins& streams, IBaseFilter* sink);
  HRESULT ConnectDecoder(TableCandidates decoders, IPin* upstream, IPin** output);

  HRESULT BuildVideoChain(IPin* decoded);
  HRESULT InsertColorSpaceConverter(IPin* decoded, IPin* renderer_input);
  HRESULT ConnectMidiRenderer(IPin* upstream);

  HRESULT BuildAudioChain(const Pins& streams);
  // Decodes both streams into a selector, whose output `output` receives.
  HRESULT ConnectStreamSelector(const Pins& streams, IPin** output);
  // The ASP filter and the renderer; VFW_E_UNSUPPORTED_AUDIO when the ASP filter refuses the
  // sound. A failure leaves `upstream` unconnected.
  HRESULT BuildAudioTail(IPin* upstream);
  // `created` tells whether any renderer could be made at all.
  HRESULT ConnectAudioRenderer(IPin* upstream, bool* created = nullptr);
  HRESULT RemoveAudioRenderer(IPin** upstream);

  FilterGraph graph_;
  std::shared_ptr<ASPManager> asp_manager_;
  std::shared_ptr<VideoScreenControl> screen_control_;
};

}  // namespace tarvo
