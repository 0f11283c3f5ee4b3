// How the library's splitter describes an FFmpeg stream to DirectShow, and how its decoder finds
// the FFmpeg decoder again from that description.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <optional>
#include <vector>

#include "filter_base/media_type.h"

namespace tarvo::codecs {

// The media type of an audio stream, or nothing for a codec that the library does not serve.
std::optional<MediaType> MediaTypeOf(const AVCodecParameters& stream);

// The media type of a stream of pictures that the kernel's H.264 decoder takes: H.264 with its
// parameter sets in an "avcC" record, as Matroska carries it. Nothing for any other stream.
std::optional<MediaType> VideoMediaTypeOf(const AVStream& stream);

// The bits per sample of the source, as the kernel asks for them: none for a lossy codec, whose
// decoder gives 16, whatever a container says (ffmpeg gives AAC 32 in Matroska).
int SourceBitsPerSample(const AVCodecParameters& stream);

struct CodecDescription {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int sample_rate = 0;
  int channels = 0;
  int bits_per_sample = 0;
  int block_align = 0;
  int64_t bit_rate = 0;
  std::vector<std::byte> extradata;
};

// The decoder for a media type, as MediaTypeOf or the kernel's Matroska splitter make it; nothing
// for a type that no decoder of the library takes.
std::optional<CodecDescription> DescribeCodec(const MediaType& type);

}  // namespace tarvo::codecs
