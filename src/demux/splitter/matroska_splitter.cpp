#include "demux/splitter/matroska_splitter.h"

#include <string>
#include <utility>

#include "base/hresult.h"
#include "demux/matroska/matroska_container.h"
#include "demux/splitter/matroska_splitter_output_pin.h"

namespace tarvo {

ComPtr<IBaseFilter> MatroskaSplitter::CreateInstance() { return MakeCom<MatroskaSplitter>(); }

std::unique_ptr<MediaContainer> MatroskaSplitter::CreateContainer(
    ReadAheadDurationSource read_ahead, IAsyncReader* reader) {
  return reader ? CreateMatroskaContainer(std::move(read_ahead), reader) : nullptr;
}

HRESULT MatroskaSplitter::CreateOutputPins(const TrackList& tracks) {
  int audio_count = 0;
  int video_count = 0;
  for (const std::shared_ptr<Track>& track : tracks) {
    const std::string name =
        "MKVSplOutput - Track " + std::to_string(track->number) +
        (track->GetKind() == TrackKind::kAudio ? ", Audio " + std::to_string(++audio_count)
                                               : ", Video " + std::to_string(++video_count));
    RETURN_IF_FAILED(AddOutputPin(std::make_unique<MatroskaSplitterOutputPin>(
        this, track->media_types, name, track->number)));
  }
  return S_OK;
}

}  // namespace tarvo
