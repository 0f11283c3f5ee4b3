#pragma once

#include <dshow.h>

#include <functional>
#include <vector>

#include "base/com_ptr.h"
#include "playback/graph/filter_candidates.h"

namespace tarvo {

// The names under which filters are added, and later found.
inline constexpr wchar_t kSourceFilterName[] = L"Source Filter";
inline constexpr wchar_t kSplitterName[] = L"Media Splitter";
inline constexpr wchar_t kDecoderName[] = L"Decoder";
inline constexpr wchar_t kStreamSelectorName[] = L"Stream Selector";
inline constexpr wchar_t kAspFilterName[] = L"ASP Filter";
inline constexpr wchar_t kChannelSelectorName[] = L"Audio Channel Selector";
inline constexpr wchar_t kAudioRendererName[] = L"Audio Renderer 0";
inline constexpr wchar_t kVideoRendererName[] = L"Video Renderer 0";
inline constexpr wchar_t kColorConverterName[] = L"ColorSpaceConvertor";
inline constexpr wchar_t kMidiRendererName[] = L"MIDI Renderer";
inline constexpr wchar_t kDecodedSinkName[] = L"Decoded Sink Renderer";

// The system's filter graph manager, joined pin by pin: its own search for filters is never used,
// so what is installed on the machine does not change what plays. One thread at a time. Until
// Create has succeeded, nothing is found and nothing can be added (E_UNEXPECTED).
class FilterGraph {
 public:
  // Tries to put one candidate to use, and leaves it out of the graph when that fails.
  using Attempt = std::function<HRESULT(IBaseFilter* candidate)>;

  HRESULT Create();
  void Reset() { graph_.reset(); }
  const ComPtr<IFilterGraph>& get() const { return graph_; }

  HRESULT Add(IBaseFilter* filter, const wchar_t* name);
  HRESULT Remove(IBaseFilter* filter);
  HRESULT Connect(IPin* output, IPin* input);
  // Adds `filter` and connects `upstream` to its first input; removes it again on failure. `output`
  // receives its first output pin, which must then exist.
  HRESULT AddAndConnect(IPin* upstream, IBaseFilter* filter, const wchar_t* name,
                        IPin** output = nullptr);

  ComPtr<IBaseFilter> Find(const wchar_t* name) const;
  std::vector<ComPtr<IBaseFilter>> Filters() const;

  // Goes through `candidates` from the start until an attempt succeeds; E_FAIL when none does.
  static HRESULT TryEach(FilterCandidates& candidates, const Attempt& attempt);

 private:
  ComPtr<IFilterGraph> graph_;
};

}  // namespace tarvo
