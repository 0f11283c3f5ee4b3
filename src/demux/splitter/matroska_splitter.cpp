#include "demux/splitter/matroska_splitter.h"

#include <mmreg.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/hresult.h"
#include "demux/matroska/matroska_container.h"
#include "demux/splitter/matroska_splitter_output_pin.h"
#include "filter_base/media_subtypes.h"

namespace tarvo {
namespace {

// A track that the container knows only by its codec identifier: pictures without a media type,
// or sound in the unknown wave format that every codec but Vorbis and FLAC gets. No decoder takes
// it, so no graph could be built over this splitter; a splitter that follows may know the codec.
bool NoDecoderTakes(const Track& track) {
  return std::ranges::all_of(track.media_types, [](const MediaType& type) {
    const WAVEFORMATEX* wave = type.wave_format();
    return wave && wave->wFormatTag == WAVE_FORMAT_UNKNOWN &&
           type.subtype == SubtypeFromTag(WAVE_FORMAT_UNKNOWN);
  });
}

}  // namespace

ComPtr<IBaseFilter> MatroskaSplitter::CreateInstance() { return MakeCom<MatroskaSplitter>(); }

std::unique_ptr<MediaContainer> MatroskaSplitter::CreateContainer(
    ReadAheadDurationSource read_ahead, IAsyncReader* reader) {
  return reader ? CreateMatroskaContainer(std::move(read_ahead), reader) : nullptr;
}

HRESULT MatroskaSplitter::CreateOutputPins(const TrackList& tracks) {
  if (std::ranges::any_of(tracks, [](const auto& track) { return NoDecoderTakes(*track); })) {
    return VFW_E_UNSUPPORTED_STREAM;
  }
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
