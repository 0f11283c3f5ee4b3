/*
 * Builds the MPEG audio container over the input and gives its track a single output pin.
 */
#include "demux/splitter/mpeg123_splitter.h"

#include <utility>

#include "demux/mpeg_audio/mpeg123_container.h"

namespace tarvo {

ComPtr<IBaseFilter> MPEG123Splitter::CreateInstance() { return MakeCom<MPEG123Splitter>(); }

// Asks for the duration at each call and keeps no copy, so a caller sees it change as the index
// grows.
STDMETHODIMP MPEG123Splitter::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = GetMediaDuration();
  return S_OK;
}

STDMETHODIMP MPEG123Splitter::SetStrictDetection(BOOL strict) {
  strict_detection_ = strict;
  return S_OK;
}

std::unique_ptr<MediaContainer> MPEG123Splitter::CreateContainer(ReadAheadDurationSource read_ahead,
                                                                 IAsyncReader* reader) {
  return CreateStreamContainer(CreateMPEG123Container, std::move(read_ahead), reader);
}

HRESULT MPEG123Splitter::CreateOutputPins(const TrackList& tracks) {
  // Exactly one track is required, which also keeps tracks[0] below from reading an empty list.
  if (tracks.size() != 1) return VFW_E_UNSUPPORTED_AUDIO;
  return AddOutputPin(std::make_unique<BaseSplitterOutputPin>(this, tracks[0]->media_types,
                                                              "MPEG OutputPin", kReferenceTrack));
}

}  // namespace tarvo
