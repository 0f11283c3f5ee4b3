// The export "QueryMediaInfo": what a stream holds, read by FFmpeg without building a graph.
#include <algorithm>
#include <optional>

#include "codecs/media_types.h"
#include "codecs/splitter/byte_source.h"
#include "core/codec_library.h"
#include "core/media_time.h"

namespace {

// Lets a caller pass null for a value that it does not want.
template <typename T>
void Store(T* out, T value) {
  if (out) *out = value;
}

// Negative values become 0 and large ones stop at INT32_MAX: 3,000,000,000 gives 2,147,483,647
// instead of wrapping to a negative number.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX));
}

}  // namespace

extern "C" bool __stdcall QueryMediaInfo(tarvo::ISourceStream* stream, bool strict,
                                         int64_t* duration, int32_t* bitrate, GUID* subtype,
                                         int32_t* track_count, int32_t* sample_rate,
                                         int32_t* channels, int32_t* bits_per_sample,
                                         int32_t* data_offset, int32_t* data_length) {
  using namespace tarvo;
  using namespace tarvo::codecs;
  if (!stream) return false;
  try {
    int64_t length = 0;
    // An unknown length does not fail the query; it is reported as 0.
    if (FAILED(stream->GetLength(&length))) length = 0;
    const FormatContextPtr format = OpenContainer(MakeStreamSource(stream), strict);
    if (!format) return false;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return false;
    const AVCodecParameters& audio = *format->streams[index]->codecpar;
    const std::optional<MediaType> type = MediaTypeOf(audio);
    // Audio that MediaTypeOf cannot describe fails the whole query, even though FFmpeg has opened
    // the container.
    if (!type) return false;
    // As the splitter plays it: from the first stamp.
    const int64_t start = format->start_time != AV_NOPTS_VALUE
                              ? av_rescale_q(format->start_time, AV_TIME_BASE_Q, kUnits)
                              : 0;
    // Storing starts only after the last check, so a query that fails one leaves the caller's
    // variables as they were.
    Store(duration, LengthFrom(*format, start));
    // The container's rate, which covers its other streams too, stands in when the audio stream
    // states none.
    Store(bitrate, Clamp32(audio.bit_rate > 0 ? audio.bit_rate : format->bit_rate));
    Store(subtype, type->subtype);
    // Counts the streams of every kind, not just audio.
    Store(track_count, static_cast<int32_t>(format->nb_streams));
    Store(sample_rate, static_cast<int32_t>(audio.sample_rate));
    Store(channels, static_cast<int32_t>(audio.ch_layout.nb_channels));
    Store(bits_per_sample, static_cast<int32_t>(SourceBitsPerSample(audio)));
    Store(data_offset, int32_t{0});
    Store(data_length, static_cast<int32_t>(length));
    return true;
  } catch (...) {
    // No C++ exception may leave this C export; any failure that throws becomes a plain false.
    return false;
  }
}
