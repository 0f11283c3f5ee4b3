/*
 * Finds out a stream's duration, format and data position without playing it. ReadInstantMediaInfo
 * calls Probe, which tries the containers and the codec library in turn until one recognises the
 * stream. The one that does writes straight to the caller's locations and returns a subtype, from
 * which the format name is made. A probe that finds nothing returns an empty optional, and the
 * next one gets its turn.
 */
#include "player/instant_media_info.h"

#include <optional>

#include "core/codec_library.h"
#include "demux/media_probe.h"
#include "demux/mpeg_audio/mpeg123_container.h"
#include "demux/wave/wave_container.h"
#include "runtime/library_loading.h"
#include "sacd/super_cd_container.h"

namespace tarvo {
namespace {

const ContainerFactory kOwnContainers[] = {CreateMPEG123Container, CreateWaveContainer,
                                           CreateSuperCDContainer};
const ContainerFactory kWaveOnly[] = {CreateWaveContainer};

// Each probe fills in all of `out` but the name, and returns the subtype that gives the name.
std::optional<GUID> ProbeContainers(std::span<const ContainerFactory> factories,
                                    ISourceStream& stream, bool strict,
                                    const InstantMediaInfoOut& out) {
  const std::optional<ProbedMedia> media = ProbeMediaContainers(factories, stream, strict);
  if (!media) return std::nullopt;
  // A null location means that the caller does not want that value.
  const auto store = [](auto* location, auto value) {
    if (location) *location = value;
  };
  store(out.duration, media->duration);
  store(out.bit_rate, media->bitrate);
  store(out.track_count, media->track_count);
  store(out.data_offset, media->data_offset);
  store(out.data_length, media->data_length);
  // Without a format these three locations keep what the caller had in them, although the probe
  // still succeeds.
  if (media->format) {
    store(out.sample_rate, media->format->sample_rate);
    store(out.channels, media->format->channels);
    store(out.bits_per_sample, media->format->bits_per_sample);
  }
  return media->subtype;
}

std::optional<GUID> ProbeCodecLibrary(ISourceStream& stream, bool strict,
                                      const InstantMediaInfoOut& out) {
  // Held for this one query. The subtype is returned by value, so nothing that is returned refers
  // to the library.
  const base::ScopedModule library = LoadCodecLibrary();
  const auto query = base::GetExport<QueryMediaInfoFn>(library.get(), "QueryMediaInfo");
  GUID subtype{};
  // A missing export counts as not recognised, like a query that answers false, and Probe goes on
  // without the library.
  if (!query || !query(&stream, strict, out.duration, out.bit_rate, &subtype, out.track_count,
                       out.sample_rate, out.channels, out.bits_per_sample, out.data_offset,
                       out.data_length)) {
    return std::nullopt;
  }
  return subtype;
}

std::optional<GUID> Probe(ISourceStream& stream, const InstantMediaInfoOut& out) {
  // Every probe gets a strict try before any gets a lenient one. If the codec library alone
  // recognises a stream strictly, it wins in the first pass, and the own containers never get to
  // claim it leniently.
  for (const bool strict : {true, false}) {
    if (const auto found = ProbeContainers(kOwnContainers, stream, strict, out)) return found;
    if (const auto found = ProbeCodecLibrary(stream, strict, out)) return found;
    if (const auto found = ProbeContainers(kWaveOnly, stream, strict, out)) return found;
  }
  return std::nullopt;
}

}  // namespace

bool ReadInstantMediaInfo(ISourceStream* stream, const InstantMediaInfoOut& out) {
  try {
    // A null stream is treated like one that nothing recognises.
    const std::optional<GUID> subtype = stream ? Probe(*stream, out) : std::nullopt;
    // The name comes last, after the values are stored, and is sent only on success.
    if (subtype && out.format_name) out.format_name->ReceiveValue(GetAudioFormatName(*subtype));
    return subtype.has_value();
  } catch (...) {
    // Exported functions return this result directly, so no exception may pass. One thrown while
    // the name is delivered also gives false, with the values already stored.
    return false;
  }
}

}  // namespace tarvo
