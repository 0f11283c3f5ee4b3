/*
 * Turns a source into a graph that plays or decodes it. The front part joins the source to a
 * splitter, and the splitter's outputs are then routed by major type: video through a decoder to a
 * renderer, sound through optional processing to an audio renderer, or into a sink. Candidates are
 * tried in turn on the same upstream pin, so a failed attempt has to leave that pin unconnected.
 * The lookups that follow a build go by the names under which the filters were added. When routing
 * fails, the graph, the screen control and the processors are dropped together.
 */
#include "playback/graph/graph_builder.h"

#include <utility>

#include "audio/asp/audio_signal_processing_filter.h"
#include "audio/switching/channel_select.h"
#include "audio/switching/simple_stream_switcher.h"
#include "base/hresult.h"
#include "base/scope_exit.h"
#include "core/error_hub.h"
#include "core/host_window.h"
#include "core/output_device_state.h"
#include "demux/splitter/splitter_interfaces.h"
#include "filter_base/pin_walkers.h"
#include "playback/error_modules.h"
#include "playback/graph/audio_renderer_candidates.h"
#include "playback/graph/candidate_tables.h"
#include "playback/graph/video_renderer_candidates.h"
#include "runtime/create_instance.h"
#include "video/renderer_processing.h"
#include "video/video_screen_control.h"

namespace tarvo {
namespace {

// Both the upper limit and the count that calls for a stream selector. With 3 here and nothing
// else changed, a file with two streams would skip the selector and play only the first.
constexpr size_t kMostAudioStreams = 2;

constexpr CLSID kColorSpaceConverter = {
    0xCF49D4E0, 0x1115, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr CLSID kMidiRenderer = {
    0x07B65360, 0xC445, 0x11CE, {0xAF, 0xDE, 0x00, 0xAA, 0x00, 0x6C, 0x14, 0xF4}};

// Goes by the first type that the pin offers, which is enough to route a stream. On failure
// `major_type` is left as it was.
HRESULT GetMajorType(IPin* pin, GUID* major_type) {
  MediaType type;
  RETURN_IF_FAILED(GetFirstMediaType(&type, pin));
  *major_type = type.majortype;
  return S_OK;
}

// A splitter without this interface fails here and so drops out of the lenient round, as it has no
// second way of detecting.
HRESULT MakeLenient(IBaseFilter* splitter) {
  const auto detecting = base::Query<IMediaTypeDetecting>(splitter);
  return detecting ? detecting->SetStrictDetection(FALSE) : E_NOINTERFACE;
}

void ReportNoAudioDevice(HRESULT result) {
  using namespace modularized_error;
  ErrorHub::Get().Report(
      std::make_shared<MyError<GraphBuilderModule>>(GraphBuilderModule::kNoAudioDevice, result, 0));
}

}  // namespace

HRESULT GraphBuilder::Build(IBaseFilter* source, std::shared_ptr<ASPManager> manager) {
  if (!source) return E_POINTER;
  asp_manager_ = std::move(manager);
  Pins streams;
  RETURN_IF_FAILED(ResetOnFailure(BuildFront(source, &streams)));
  return ResetOnFailure(RoutePins(streams));
}

HRESULT GraphBuilder::BuildDecodeGraph(IBaseFilter* source, IBaseFilter* sink) {
  if (!source || !sink) return E_POINTER;
  Pins streams;
  RETURN_IF_FAILED(ResetOnFailure(BuildFront(source, &streams)));
  return ResetOnFailure(RouteToSink(streams, sink));
}

void GraphBuilder::Reset() {
  // The host's window procedure comes back before the renderer goes.
  screen_control_.reset();
  graph_.Reset();
  asp_manager_.reset();
}

// Passes `result` through, so that a step and its cleanup fit in one return. Partial graphs left
// by the private steps are cleared here, which is why those steps need not undo everything
// themselves.
HRESULT GraphBuilder::ResetOnFailure(HRESULT result) {
  if (FAILED(result)) Reset();
  return result;
}

HRESULT GraphBuilder::BuildFront(IBaseFilter* source, Pins* streams) {
  RETURN_IF_FAILED(graph_.Create());
  ComPtr<IPin> source_pin;
  RETURN_IF_FAILED(GetFirstPinByDirection(&source_pin, source, PINDIR_OUTPUT));
  // The graph connects only pins of filters that it holds, so the source goes in before any
  // splitter is tried.
  RETURN_IF_FAILED(graph_.Add(source, kSourceFilterName));
  // A lenient splitter finds its format in the midst of any other, so all others come first.
  for (const bool strict : {true, false}) {
    if (SUCCEEDED(TrySplitters(source_pin.get(), strict, streams))) return S_OK;
  }
  return VFW_E_UNKNOWN_FILE_TYPE;
}

HRESULT GraphBuilder::TrySplitters(IPin* source_pin, bool strict, Pins* streams) {
  // The list is made for each round, and each round makes new splitters, so a lenient setting
  // never reaches a strict attempt.
  TableCandidates splitters = SplitterCandidates();
  return FilterGraph::TryEach(splitters, [&](IBaseFilter* splitter) {
    // Inside an attempt RETURN_IF_FAILED leaves only the lambda: the failure moves TryEach on to
    // the next candidate and does not end the build.
    if (!strict) RETURN_IF_FAILED(MakeLenient(splitter));
    ComPtr<IPin> first_output;
    // Asking for the first output makes a splitter that connects but offers no output pin count as
    // a failure. The pin itself is not used further, since all outputs are listed next.
    RETURN_IF_FAILED(graph_.AddAndConnect(source_pin, splitter, kSplitterName, &first_output));
    Pins outputs;
    const HRESULT listed = EnumeratePins(splitter, PinDirectionSelector(PINDIR_OUTPUT),
                                         /*all=*/true, GeneralCollector(&outputs));
    if (FAILED(listed)) {
      // The splitter is already connected at this point, so it has to be removed by hand before
      // the next one can use the source pin.
      graph_.Remove(splitter);
      return listed;
    }
    *streams = std::move(outputs);
    return S_OK;
  });
}

HRESULT GraphBuilder::RoutePins(const Pins& streams) {
  Pins audio_streams;
  for (const ComPtr<IPin>& stream : streams) {
    GUID major_type;
    // A stream whose type cannot be read fails the whole build; it is not skipped.
    RETURN_IF_FAILED(GetMajorType(stream.get(), &major_type));
    if (major_type == MEDIATYPE_Video) {
      ComPtr<IPin> decoded;
      RETURN_IF_FAILED(ConnectDecoder(VideoDecoderCandidates(), stream.get(), &decoded));
      RETURN_IF_FAILED(BuildVideoChain(decoded.get()));
    } else if (major_type == MEDIATYPE_Audio) {
      // Sound waits until all streams have been seen, because the number of audio streams decides
      // whether a selector is needed. Video is built as soon as its stream turns up.
      audio_streams.push_back(stream);
    } else if (major_type == MEDIATYPE_Midi) {
      // A MIDI stream ends the routing: later streams are not looked at, and audio streams
      // collected before it are not connected.
      return ConnectMidiRenderer(stream.get());
    }
  }
  const HRESULT result = BuildAudioChain(audio_streams);
  // Comes after both chains, since the graph gives the clock to the filters that it holds. The
  // result is not looked at, so a graph that gets no such clock still plays.
  if (SUCCEEDED(result) && screen_control_ && !audio_streams.empty()) {
    ChooseVideoGraphClock(graph_.get().get());
  }
  return result;
}

HRESULT GraphBuilder::RouteToSink(const Pins& streams, IBaseFilter* sink) {
  for (const ComPtr<IPin>& stream : streams) {
    GUID major_type;
    RETURN_IF_FAILED(GetMajorType(stream.get(), &major_type));
    if (major_type != MEDIATYPE_Audio) continue;
    // Tries the sink without a decoder first. A refusal takes the sink out of the graph again, so
    // the same filter can be added a second time behind a decoder.
    if (SUCCEEDED(graph_.AddAndConnect(stream.get(), sink, kDecodedSinkName))) return S_OK;
    ComPtr<IPin> decoded;
    RETURN_IF_FAILED(ConnectDecoder(AudioDecoderCandidates(), stream.get(), &decoded));
    return graph_.AddAndConnect(decoded.get(), sink, kDecodedSinkName);
  }
  return S_OK;
}

// The list is taken by value because TryEach moves its cursor, which also lets callers pass a
// fresh list directly. `output` is the pin of the decoder that connected, and a decoder without an
// output pin counts as failed.
HRESULT GraphBuilder::ConnectDecoder(TableCandidates decoders, IPin* upstream, IPin** output) {
  return FilterGraph::TryEach(decoders, [&](IBaseFilter* decoder) {
    return graph_.AddAndConnect(upstream, decoder, kDecoderName, output);
  });
}

HRESULT GraphBuilder::BuildVideoChain(IPin* decoded) {
  const HWND window = QueryHostVideoWindow();
  if (!graph_.get() || !window) return E_UNEXPECTED;
  RendererCandidates renderers(window, OutputDeviceState::Get().GetVideoRenderer());
  return FilterGraph::TryEach(renderers, [&](IBaseFilter* renderer) {
    ComPtr<IPin> input;
    RETURN_IF_FAILED(GetFirstPinByDirection(&input, renderer, PINDIR_INPUT));
    // Added before connecting, as the graph joins only filters that it holds. AddAndConnect does
    // not fit here, because a refused connection is tried once more through a converter while the
    // renderer stays in the graph.
    RETURN_IF_FAILED(graph_.Add(renderer, kVideoRendererName));
    HRESULT result = graph_.Connect(decoded, input.get());
    if (FAILED(result)) result = InsertColorSpaceConverter(decoded, input.get());
    std::shared_ptr<VideoScreenControl> control;
    if (SUCCEEDED(result)) {
      ConfigureRendererVideoProcessing(renderer);
      control = CreateVideoScreenControl(renderer, window);
    }
    if (!control) {
      graph_.Remove(renderer);
      // When the pins connected but no control could be made, `result` still holds a success.
      // Returning it would end the search with this renderer, so E_FAIL stands in for it.
      return FAILED(result) ? result : E_FAIL;
    }
    screen_control_ = std::move(control);
    return result;
  });
}

HRESULT GraphBuilder::InsertColorSpaceConverter(IPin* decoded, IPin* renderer_input) {
  ComPtr<IBaseFilter> converter;
  RETURN_IF_FAILED(CoCreateInstance(kColorSpaceConverter, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IBaseFilter, converter.PutVoid()));
  ComPtr<IPin> output;
  RETURN_IF_FAILED(graph_.AddAndConnect(decoded, converter.get(), kColorConverterName, &output));
  const HRESULT result = graph_.Connect(output.get(), renderer_input);
  // Removing the converter also disconnects `decoded`, which the next renderer will be tried on.
  if (FAILED(result)) graph_.Remove(converter.get());
  return result;
}

HRESULT GraphBuilder::InsertChannelSelector() {
  // The selector goes in front of the processing filter, or else of the renderer, so that it
  // works on the decoded sound: decoder -> selector -> processing -> renderer. The filters that
  // follow it stay, rather than being made anew.
  ComPtr<IBaseFilter> next = graph_.Find(kAspFilterName);
  if (!next) next = graph_.Find(kAudioRendererName);
  if (!next) return S_FALSE;  // Video without sound.
  ComPtr<IPin> next_input;
  RETURN_IF_FAILED(GetFirstPinByDirection(&next_input, next.get(), PINDIR_INPUT));
  ComPtr<IPin> upstream;
  // The pin before the insertion point is found through the connection, so it does not matter
  // whether a decoder, a stream selector or the splitter itself feeds it.
  RETURN_IF_FAILED(next_input->ConnectedTo(&upstream));
  MediaType sound;
  RETURN_IF_FAILED(upstream->ConnectionMediaType(sound.Receive()));
  // The selector takes integer stereo only; other sound plays on as it is.
  const ComPtr<IBaseFilter> selector = CreateChannelSelect();
  ComPtr<IPin> selector_input;
  RETURN_IF_FAILED(GetFirstPinByDirection(&selector_input, selector.get(), PINDIR_INPUT));
  // QueryAccept answers a refusal with S_FALSE, which SUCCEEDED would let through, hence the
  // comparison with S_OK. The test comes before the first Disconnect, so a refusal leaves the
  // graph untouched.
  if (selector_input->QueryAccept(&sound) != S_OK) return S_FALSE;

  const ComPtr<IFilterGraph>& graph = graph_.get();
  // Disconnect releases only the pin that it is given, so both ends need a call of their own. The
  // graph has to be stopped, since pins do not disconnect while their filters run.
  RETURN_IF_FAILED(graph->Disconnect(upstream.get()));
  RETURN_IF_FAILED(graph->Disconnect(next_input.get()));
  ComPtr<IPin> selected;
  HRESULT result =
      graph_.AddAndConnect(upstream.get(), selector.get(), kChannelSelectorName, &selected);
  if (SUCCEEDED(result)) result = graph_.Connect(selected.get(), next_input.get());
  // Puts the old connection back as far as possible. The caller still gets the first failure,
  // whether or not the reconnection worked.
  if (FAILED(result)) {
    graph_.Remove(selector.get());
    graph_.Connect(upstream.get(), next_input.get());
  }
  return result;
}

HRESULT GraphBuilder::ConnectMidiRenderer(IPin* upstream) {
  ComPtr<IBaseFilter> renderer;
  RETURN_IF_FAILED(CoCreateInstanceWithFallback(kMidiRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IBaseFilter, renderer.PutVoid()));
  return graph_.AddAndConnect(upstream, renderer.get(), kMidiRendererName);
}

HRESULT GraphBuilder::BuildAudioChain(const Pins& streams) {
  if (streams.empty()) return S_OK;
  if (streams.size() > kMostAudioStreams) return VFW_E_UNSUPPORTED_AUDIO;
  ComPtr<IPin> start = streams.front();
  // One stream goes on as it is. Two are merged, and `start` becomes the selector's output. Three
  // have already been refused with VFW_E_UNSUPPORTED_AUDIO.
  if (streams.size() == kMostAudioStreams) RETURN_IF_FAILED(ConnectStreamSelector(streams, &start));

  // Uncompressed sound needs no decoder.
  const HRESULT direct = BuildAudioTail(start.get());
  // For compressed sound with processing the usual path is: the processing filter refuses it,
  // `direct` is VFW_E_UNSUPPORTED_AUDIO, a decoder is connected to the same pin, and the tail is
  // built again behind it.
  if (SUCCEEDED(direct)) return S_OK;
  ComPtr<IPin> decoded;
  if (FAILED(ConnectDecoder(AudioDecoderCandidates(), start.get(), &decoded))) {
    // Sound that the processing took but no renderer did is known media without a device.
    return direct == VFW_E_UNSUPPORTED_AUDIO ? VFW_E_UNKNOWN_FILE_TYPE : direct;
  }
  return BuildAudioTail(decoded.get());
}

HRESULT GraphBuilder::ConnectStreamSelector(const Pins& streams, IPin** output) {
  const auto selector = MakeCom<SimpleStreamSwitcher>();
  RETURN_IF_FAILED(graph_.Add(selector.get(), kStreamSelectorName));
  // Takes out only the selector. Decoders connected in earlier turns stay until ResetOnFailure
  // drops the graph.
  base::ScopeExit remove([&] { graph_.Remove(selector.get()); });
  // Each stream is decoded first: the selector passes PCM only.
  for (const ComPtr<IPin>& stream : streams) {
    ComPtr<IPin> decoded;
    RETURN_IF_FAILED(ConnectDecoder(AudioDecoderCandidates(), stream.get(), &decoded));
    ComPtr<IPin> input;
    // Looked up anew in each turn, because the previous turn has used the input found before.
    RETURN_IF_FAILED(GetFirstUnconnectedInputPin(&input, selector.get()));
    RETURN_IF_FAILED(graph_.Connect(decoded.get(), input.get()));
  }
  RETURN_IF_FAILED(GetFirstPinByDirection(output, selector.get(), PINDIR_OUTPUT));
  remove.Dismiss();
  return S_OK;
}

HRESULT GraphBuilder::BuildAudioTail(IPin* upstream) {
  // Without a processing filter the tail stays `upstream`, and the renderer connects straight to
  // it.
  ComPtr<IPin> tail = upstream;
  // Sound that no processing filter can be made for plays unprocessed; a format that the filter
  // refuses does not play.
  const ComPtr<IBaseFilter> processing =
      asp_manager_ ? CreateAudioSignalProcessingFilter(asp_manager_) : nullptr;
  if (processing &&
      FAILED(graph_.AddAndConnect(upstream, processing.get(), kAspFilterName, &tail))) {
    return VFW_E_UNSUPPORTED_AUDIO;
  }
  bool created = false;
  const HRESULT result = ConnectAudioRenderer(tail.get(), &created);
  // Tells a missing device from a refused format: when some renderer was made but would not
  // connect, nothing is reported here.
  if (!created) ReportNoAudioDevice(result);
  // Leaves `upstream` free for a decoder that may make the sound playable.
  if (FAILED(result) && processing) graph_.Remove(processing.get());
  return result;
}

HRESULT GraphBuilder::ConnectAudioRenderer(IPin* upstream, bool* created) {
  AudioRendererCandidates renderers(OutputDeviceList::Get(),
                                    OutputDeviceState::Get().selected_device());
  return FilterGraph::TryEach(renderers, [&](IBaseFilter* renderer) {
    // Set before connecting, as an attempt runs only once a renderer has been made.
    if (created) *created = true;
    return graph_.AddAndConnect(upstream, renderer, kAudioRendererName);
  });
}

// `no_device` is only ever set to true, so the caller has to clear it first. When the old renderer
// cannot be found or removed, the failure is returned and the flag is left alone.
HRESULT GraphBuilder::RebuildAudioOutput(bool* no_device) {
  ComPtr<IPin> upstream;
  RETURN_IF_FAILED(RemoveAudioRenderer(&upstream));
  const HRESULT result = ConnectAudioRenderer(upstream.get());
  if (FAILED(result)) *no_device = true;
  return result;
}

HRESULT GraphBuilder::RemoveAudioRenderer(IPin** upstream) {
  for (const ComPtr<IBaseFilter>& filter : graph_.Filters()) {
    Pins pins;
    EnumeratePins(filter.get(), {}, /*all=*/true, GeneralCollector(&pins));
    // The audio renderer is recognised by its shape, not its name: a single pin, which is an
    // input. A source has only outputs, while decoders and processing filters have both.
    if (pins.size() != 1 || !PinDirectionSelector(PINDIR_INPUT)(pins[0].get())) continue;
    ComPtr<IPin> peer;
    // The peer is asked for before the removal, because removing the filter breaks the connection
    // and the place to attach the new renderer would be lost.
    if (FAILED(pins[0]->ConnectedTo(&peer))) return E_FAIL;
    // A video renderer can have the same single input; its IVideoWindow interface sets it apart.
    if (filter.As<IVideoWindow>()) continue;
    RETURN_IF_FAILED(graph_.Remove(filter.get()));
    return peer.CopyTo(upstream);
  }
  return E_FAIL;
}

ComPtr<IBasicAudio> GraphBuilder::GetBasicAudio() const {
  const ComPtr<IBaseFilter> renderer = graph_.Find(kAudioRendererName);
  // A MIDI graph has no filter under the audio renderer's name, so volume control falls back to
  // the MIDI renderer.
  return (renderer ? renderer : graph_.Find(kMidiRendererName)).As<IBasicAudio>();
}

ComPtr<IAMStreamSelect> GraphBuilder::FindStreamSelector() const {
  return graph_.Find(kStreamSelectorName).As<IAMStreamSelect>();
}

ComPtr<IChannelSelect> GraphBuilder::FindChannelSelector() const {
  return graph_.Find(kChannelSelectorName).As<IChannelSelect>();
}

ComPtr<IGetAudioInfo> GraphBuilder::GetAudioInfo() const {
  ComPtr<IPin> pin;
  // Asks the splitter's own audio pin, so the information is about the stream in the file and not
  // the decoded sound.
  GetFirstPin(&pin, FindSplitter().get(), PinConnectionMajorTypeSelector(MEDIATYPE_Audio));
  return pin.As<IGetAudioInfo>();
}

}  // namespace tarvo
