/*
 * Finds a container that can read a stream and sums up what it holds. ProbeMediaContainers tries
 * the factories in their order; the first container that opens and lists its tracks goes to
 * Describe, which takes the format from the first media type of the first track.
 * GetAudioFormatFields and GetAudioFormatName can also be used alone, on a media type or a
 * subtype.
 */
#include "demux/media_probe.h"

#include <algorithm>

namespace tarvo {
namespace {

constexpr int32_t kDecodedBits = 16;  // For a compressed format that names no sample size.

struct FormatName {
  GUID subtype;
  const wchar_t* name;
};

// constexpr, so that it can be used in the constexpr table below.
constexpr FormatName RealFormat(std::string_view code) {
  return {SubtypeFromTag(FourCC(code)), L"rm"};
}

// Several subtypes share a name. The search runs from the top, so if a subtype stood in two rows,
// the first would count.
constexpr FormatName kFormatNames[] = {
    {SubtypeFromTag(WAVE_FORMAT_IEEE_FLOAT), L"wav"},
    {SubtypeFromTag(WAVE_FORMAT_PCM), L"wav"},
    {SubtypeFromTag(WAVE_FORMAT_ADPCM), L"wav"},
    {SubtypeFromTag(WAVE_FORMAT_IMA_ADPCM), L"wav"},
    {kSubtypeMp3, L"mp3"},
    {kSubtypeMpegAudio, L"mp3"},
    {SubtypeFromTag(0x160), L"wma"},
    {SubtypeFromTag(0x161), L"wma"},
    {SubtypeFromTag(0x162), L"wma"},
    {SubtypeFromTag(0x163), L"wma"},
    {kSubtypeRealMedia, L"rm"},
    RealFormat("RV10"),
    RealFormat("RV20"),
    RealFormat("RV30"),
    RealFormat("RV40"),
    RealFormat("RV41"),
    RealFormat("14_4"),
    RealFormat("28_8"),
    RealFormat("ATRC"),
    RealFormat("COOK"),
    RealFormat("DNET"),
    RealFormat("SIPR"),
    RealFormat("RAAC"),
    RealFormat("RACP"),
    {kSubtypeApe, L"ape"},
    {kSubtypeAiff, L"aiff"},
    {kSubtypeFlac, L"flac"},
    {kSubtypeVorbis, L"vorbis"},
    {kSubtypeVorbis2, L"vorbis"},
    {kSubtypeAac, L"aac"},
    {kSubtypeMusepack, L"mpc"},
    {kSubtypeDts, L"dts"},
    {kSubtypeAc3, L"ac3"},
};

// The casts are spelled out because braces do not allow narrowing from unsigned to signed.
AudioFormatFields MakeFields(uint32_t sample_rate, uint32_t channels, uint32_t bits_per_sample) {
  return {.sample_rate = static_cast<int32_t>(sample_rate),
          .channels = static_cast<int32_t>(channels),
          .bits_per_sample = static_cast<int32_t>(bits_per_sample)};
}

ProbedMedia Describe(const MediaContainer& container, const TrackList& tracks) {
  ProbedMedia media = {.duration = container.duration(),
                       .bitrate = container.bitrate(),
                       .track_count = static_cast<int32_t>(tracks.size()),
                       .data_offset = static_cast<int32_t>(container.GetDataOffset()),
                       .data_length = static_cast<int32_t>(container.GetDataLength())};
  // Without a media type, the subtype and the format keep their initial values.
  if (tracks.empty() || tracks.front()->media_types.empty()) return media;

  const MediaType& type = tracks.front()->media_types.front();
  media.subtype = type.subtype;
  media.format = GetAudioFormatFields(type);
  // The container's rate is that of all tracks together.
  if (const WAVEFORMATEX* wave = type.wave_format(); wave && tracks.size() > 1) {
    // From bytes to bits: 16,000 bytes a second give 128,000.
    media.bitrate = static_cast<int32_t>(wave->nAvgBytesPerSec * 8);
  }
  return media;
}

}  // namespace

std::optional<ProbedMedia> ProbeMediaContainers(std::span<const ContainerFactory> factories,
                                                ISourceStream& stream, bool strict) {
  for (const ContainerFactory create : factories) {
    // An earlier try may have moved the stream, and each container is to start at its beginning.
    stream.Seek(0);
    const std::unique_ptr<MediaContainer> container = create({}, &stream);
    container->set_strict_detection(strict);
    // New for each try, so that a container that fails halfway leaves no tracks to the next.
    TrackList tracks;
    if (container->Open() && container->GetTracks(tracks)) return Describe(*container, tracks);
  }
  return std::nullopt;
}

std::optional<AudioFormatFields> GetAudioFormatFields(const MediaType& type) {
  if (const WAVEFORMATEX* wave = type.wave_format()) {
    // A format of 44,100 Hz, 2 channels and 0 bits comes out as 44,100, 2 and 16.
    return MakeFields(wave->nSamplesPerSec, wave->nChannels,
                      wave->wBitsPerSample != 0 ? wave->wBitsPerSample : kDecodedBits);
  }
  // The format block and the formattype both have to match; otherwise the next layout is tried.
  if (const auto* vorbis = type.FormatAs<VorbisFormat>();
      vorbis && type.formattype == kFormatVorbis) {
    return MakeFields(vorbis->sample_rate, vorbis->channels, kDecodedBits);
  }
  if (const auto* vorbis = type.FormatAs<VorbisFormat2>();
      vorbis && type.formattype == kFormatVorbis2) {
    // This layout brings its own sample size, so kDecodedBits is not used.
    return MakeFields(vorbis->sample_rate, vorbis->channels, vorbis->bits_per_sample);
  }
  return std::nullopt;
}

const wchar_t* GetAudioFormatName(const GUID& subtype) {
  const auto row = std::ranges::find_if(
      kFormatNames, [&](const FormatName& format) { return format.subtype == subtype; });
  // An unknown subtype gives an empty string, not null. The names are literals, so the pointer
  // stays valid and the caller frees nothing.
  return row != std::end(kFormatNames) ? row->name : L"";
}

}  // namespace tarvo
