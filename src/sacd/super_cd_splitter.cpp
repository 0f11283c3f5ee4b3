/*
 * Connects the SACD container to the splitter framework as a filter with one output pin.
 * CreateContainer supplies the container, and CreateOutputPins offers the first media type of its
 * first track, reshaped by MakeSuperCDOutputType when there are three to six channels.
 */
#include "sacd/super_cd_splitter.h"

#include <ks.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <utility>

#include "sacd/super_cd_container.h"

namespace tarvo {
namespace {

// Indexed by the channel count, 0 to 6. Each mask has as many bits set as there are channels: 0x37
// has five.
constexpr DWORD kChannelMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F};
constexpr GUID kIeeeFloatSubFormat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

ComPtr<IBaseFilter> SuperCDSplitter::CreateInstance() { return MakeCom<SuperCDSplitter>(); }

std::unique_ptr<MediaContainer> SuperCDSplitter::CreateContainer(ReadAheadDurationSource read_ahead,
                                                                 IAsyncReader* reader) {
  return CreateStreamContainer(CreateSuperCDContainer, std::move(read_ahead), reader);
}

MediaType MakeSuperCDOutputType(const MediaType& track_type) {
  MediaType type = track_type;
  const WAVEFORMATEX* wave = type.wave_format();
  // Mono and stereo keep their plain format. The upper limit also keeps the index into
  // kChannelMasks in range.
  if (!wave || wave->nChannels < 3 || wave->nChannels > 6) return type;
  WAVEFORMATEXTENSIBLE extensible{};
  extensible.Format = *wave;
  extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  extensible.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  extensible.Samples.wValidBitsPerSample = wave->wBitsPerSample;
  extensible.dwChannelMask = kChannelMasks[wave->nChannels];
  extensible.SubFormat = kIeeeFloatSubFormat;
  // wave was obtained from type, so everything needed from it is read before this call replaces
  // the format.
  type.SetFormat(FORMAT_WaveFormatEx, extensible);
  return type;
}

HRESULT SuperCDSplitter::CreateOutputPins(const TrackList& tracks) {
  // Guards the two [0] accesses below.
  if (tracks.empty() || tracks[0]->media_types.empty()) return kNoContainer;
  return AddOutputPin(std::make_unique<BaseSplitterOutputPin>(
      this, std::vector{MakeSuperCDOutputType(tracks[0]->media_types[0])},
      "SuperCDSplitterOutputPin", kReferenceTrack));
}

}  // namespace tarvo
