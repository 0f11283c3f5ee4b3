/*
 * Puts a wave container over the input and offers its track through one plain output pin.
 */
#include "demux/splitter/wave_splitter.h"

#include <utility>

#include "demux/wave/wave_container.h"

namespace tarvo {

ComPtr<IBaseFilter> WaveSplitter::CreateInstance() { return MakeCom<WaveSplitter>(); }

std::unique_ptr<MediaContainer> WaveSplitter::CreateContainer(ReadAheadDurationSource read_ahead,
                                                              IAsyncReader* reader) {
  return CreateStreamContainer(CreateWaveContainer, std::move(read_ahead), reader);
}

HRESULT WaveSplitter::CreateOutputPins(const TrackList& tracks) {
  // The list must not be empty; the container's GetTracks adds exactly one track whenever it
  // returns true.
  return AddOutputPin(std::make_unique<BaseSplitterOutputPin>(
      this, tracks[0]->media_types, "WaveSplitterOutputPin", kReferenceTrack));
}

}  // namespace tarvo
