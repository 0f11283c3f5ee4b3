/*
 * Translates between FFmpeg's codec parameters and DirectShow media types, in both directions.
 * MediaTypeOf looks a stream's codec up in the tables below and packs its parameters and extradata
 * into a wave format; DescribeCodec searches the same tables by subtype to get the codec back. A
 * row therefore serves both ways, and a change to one changes what is sent and what is understood.
 * Vorbis and H.264 leave through formats of their own, which DescribeCodec does not read back.
 */
#include "codecs/media_types.h"

#include <mmreg.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/media_time.h"
#include "filter_base/avc_media_type.h"
#include "filter_base/media_subtypes.h"

namespace tarvo::codecs {
namespace {

constexpr WORD kTagWmaVoice = 0x000A;
constexpr WORD kTagWma1 = 0x0160;
constexpr WORD kTagWma2 = 0x0161;
constexpr WORD kTagWmaPro = 0x0162;
constexpr WORD kTagWmaLossless = 0x0163;
constexpr WORD kTagAac = 0x00FF;
constexpr WORD kTagLatm = 0x1602;
constexpr WORD kTagFlac = 0xF1AC;
constexpr WORD kTagAlac = 0x6C61;
constexpr WORD kTagMpegAudio = 0x0050;
constexpr WORD kTagMp3 = 0x0055;
constexpr WORD kTagOpus = 0x704F;

// Codecs known by a wave-format tag.
struct TaggedCodec {
  AVCodecID codec;
  WORD tag;
};
// Each codec and each tag stands here once, which keeps the lookup unambiguous both ways. The tag
// goes out twice, as wFormatTag and inside the subtype; DescribeCodec goes by the subtype.
constexpr std::array kTaggedCodecs = {
    TaggedCodec{AV_CODEC_ID_WMAV1, kTagWma1},
    TaggedCodec{AV_CODEC_ID_WMAV2, kTagWma2},
    TaggedCodec{AV_CODEC_ID_WMAPRO, kTagWmaPro},
    TaggedCodec{AV_CODEC_ID_WMALOSSLESS, kTagWmaLossless},
    TaggedCodec{AV_CODEC_ID_WMAVOICE, kTagWmaVoice},
    TaggedCodec{AV_CODEC_ID_AAC, kTagAac},
    TaggedCodec{AV_CODEC_ID_AAC_LATM, kTagLatm},
    TaggedCodec{AV_CODEC_ID_FLAC, kTagFlac},
    TaggedCodec{AV_CODEC_ID_ALAC, kTagAlac},
    TaggedCodec{AV_CODEC_ID_MP3, kTagMp3},
    TaggedCodec{AV_CODEC_ID_MP2, kTagMpegAudio},
    TaggedCodec{AV_CODEC_ID_OPUS, kTagOpus},
};

// RealMedia codecs, known by their four-character code.
struct RealCodec {
  AVCodecID codec;
  uint32_t code;
};
// The codes are those of the kernel's format names, which call all of them "rm". AC-3 in
// RealMedia ("dnet") has one too, and decodes as AC-3: the demuxer puts its bytes in order.
const std::array kRealCodecs = {
    RealCodec{AV_CODEC_ID_COOK, FourCC("COOK")},   RealCodec{AV_CODEC_ID_SIPR, FourCC("SIPR")},
    RealCodec{AV_CODEC_ID_ATRAC3, FourCC("ATRC")}, RealCodec{AV_CODEC_ID_RA_144, FourCC("14_4")},
    RealCodec{AV_CODEC_ID_RA_288, FourCC("28_8")}, RealCodec{AV_CODEC_ID_RALF, FourCC("LSD:")},
    RealCodec{AV_CODEC_ID_AC3, FourCC("DNET")},
};
// The demuxer's codec_tag is in lower case, while the table's code, which makes the subtype, is in
// upper case. The two are not interchangeable.
constexpr uint32_t kRealAc3Tag = FourCC("dnet");

// Codecs with a subtype of their own.
struct NamedCodec {
  AVCodecID codec;
  const GUID* subtype;
};
// Two subtypes are shared by two codecs each, so the subtype alone does not give the codec back;
// DescribeCodec settles those cases after its search.
const std::array kNamedCodecs = {
    NamedCodec{AV_CODEC_ID_APE, &kSubtypeApe},
    NamedCodec{AV_CODEC_ID_MUSEPACK7, &kSubtypeMusepack},
    NamedCodec{AV_CODEC_ID_MUSEPACK8, &kSubtypeMusepack},
    NamedCodec{AV_CODEC_ID_DTS, &kSubtypeDts},
    NamedCodec{AV_CODEC_ID_AC3, &kSubtypeAc3},
    NamedCodec{AV_CODEC_ID_EAC3, &kSubtypeAc3},
};

// Big-endian PCM of AIFF: the subtype says AIFF, the format's tag and bits say which.
struct AiffCodec {
  AVCodecID codec;
  WORD tag;
  WORD bits;
};
// Each pair of tag and bits must stay unique, since DescribeCodec finds the codec by it. For 16
// bits, WAVE_FORMAT_PCM means big-endian and WAVE_FORMAT_EXTENSIBLE little-endian; the latter is
// only a marker here, with no extensible fields behind it.
constexpr std::array kAiffCodecs = {
    AiffCodec{AV_CODEC_ID_PCM_S8, WAVE_FORMAT_PCM, 8},
    AiffCodec{AV_CODEC_ID_PCM_S16BE, WAVE_FORMAT_PCM, 16},
    AiffCodec{AV_CODEC_ID_PCM_S24BE, WAVE_FORMAT_PCM, 24},
    AiffCodec{AV_CODEC_ID_PCM_S32BE, WAVE_FORMAT_PCM, 32},
    AiffCodec{AV_CODEC_ID_PCM_S16LE, WAVE_FORMAT_EXTENSIBLE, 16},  // "sowt"
    AiffCodec{AV_CODEC_ID_PCM_F32BE, WAVE_FORMAT_IEEE_FLOAT, 32},
    AiffCodec{AV_CODEC_ID_PCM_F64BE, WAVE_FORMAT_IEEE_FLOAT, 64},
};

// A view into the stream's own memory, valid only while the parameters live. A negative size
// counts as empty.
std::span<const std::byte> Extradata(const AVCodecParameters& stream) {
  return {reinterpret_cast<const std::byte*>(stream.extradata),
          static_cast<size_t>(std::max(stream.extradata_size, 0))};
}

// The byte rate is the bit rate over 8, so 320000 gives 40000, and 0 if unknown. Without a block
// size from the container, one frame of samples stands in: 2 channels of 16 bits give 4. If the
// coded bits are unknown too, both fields are 0.
WAVEFORMATEX WaveFormat(const AVCodecParameters& stream, WORD tag) {
  const int channels = stream.ch_layout.nb_channels;
  const int bits = stream.bits_per_coded_sample;
  return {
      .wFormatTag = tag,
      .nChannels = static_cast<WORD>(channels),
      .nSamplesPerSec = static_cast<DWORD>(stream.sample_rate),
      .nAvgBytesPerSec = static_cast<DWORD>(std::clamp<int64_t>(stream.bit_rate / 8, 0, INT32_MAX)),
      .nBlockAlign =
          static_cast<WORD>(stream.block_align > 0 ? stream.block_align : channels * bits / 8),
      .wBitsPerSample = static_cast<WORD>(bits),
      .cbSize = 0};
}

MediaType WaveType(const GUID& subtype, const WAVEFORMATEX& format,
                   std::span<const std::byte> extra) {
  MediaType type = MakeAudioType(format, extra);
  // Replaces the subtype from MakeAudioType, as many codecs here are known by one that their wave
  // format does not tell.
  type.subtype = subtype;
  type.SetVariableSize();
  return type;
}

// Vorbis goes out as the kernel's decoder takes it: the three headers, one after the other, after
// their sizes. FFmpeg keeps them Xiph-laced.
std::optional<MediaType> VorbisType(const AVCodecParameters& stream) {
  std::span<const std::byte> data = Extradata(stream);
  // Xiph lacing starts with the number of packets less one, so three headers give 2.
  if (data.size() < 3 || data[0] != std::byte{2}) return std::nullopt;
  data = data.subspan(1);
  VorbisFormat2 format = {.channels = static_cast<uint32_t>(stream.ch_layout.nb_channels),
                          .sample_rate = static_cast<uint32_t>(stream.sample_rate),
                          .bits_per_sample = 16};
  // Only the first two sizes are written out; the third header is whatever remains. A size is a
  // run of bytes added up, ending with the first that is not 0xFF: 0xFF 0x2D is 255 + 45 = 300,
  // and an exact 255 needs a 0 after it.
  for (int i = 0; i < 2; ++i) {
    uint32_t size = 0;
    std::byte part{0xFF};
    while (part == std::byte{0xFF}) {
      if (data.empty()) return std::nullopt;
      part = data[0];
      data = data.subspan(1);
      size += std::to_integer<uint32_t>(part);
    }
    format.header_sizes[i] = size;
  }
  // Must precede the subtraction below, which would wrap around if the stated sizes exceeded the
  // data. With sizes 30 and 45 and 4150 bytes left, the third header gets 4075.
  if (format.header_sizes[0] + format.header_sizes[1] > data.size()) return std::nullopt;
  format.header_sizes[2] =
      static_cast<uint32_t>(data.size() - format.header_sizes[0] - format.header_sizes[1]);
  MediaType type(MEDIATYPE_Audio, kSubtypeVorbis2);
  // The lacing has been cut off by now, so `data` is just the three headers in a row.
  type.SetFormat(kFormatVorbis2, format, data);
  type.SetVariableSize();
  return type;
}

}  // namespace

std::optional<MediaType> MediaTypeOf(const AVCodecParameters& stream) {
  if (stream.codec_type != AVMEDIA_TYPE_AUDIO || stream.sample_rate <= 0 ||
      stream.ch_layout.nb_channels <= 0 || stream.ch_layout.nb_channels > 8) {
    return std::nullopt;
  }
  const AVCodecID codec = stream.codec_id;
  if (codec == AV_CODEC_ID_VORBIS) return VorbisType(stream);
  for (const auto& [id, tag] : kTaggedCodecs) {
    if (id == codec)
      return WaveType(SubtypeFromTag(tag), WaveFormat(stream, tag), Extradata(stream));
  }
  // This search has to come before kNamedCodecs, which lists AC-3 as well. AC-3 with any other tag
  // fails the test here and gets the ordinary AC-3 subtype there.
  for (const auto& [id, code] : kRealCodecs) {
    if (id == codec && (codec != AV_CODEC_ID_AC3 || stream.codec_tag == kRealAc3Tag)) {
      return WaveType(SubtypeFromTag(code), WaveFormat(stream, 0), Extradata(stream));
    }
  }
  for (const auto& [id, subtype] : kNamedCodecs) {
    if (id == codec) {
      // The Musepack versions differ in their headers; the tag tells them apart.
      const WORD tag = codec == AV_CODEC_ID_MUSEPACK8 ? 8 : codec == AV_CODEC_ID_MUSEPACK7 ? 7 : 0;
      return WaveType(*subtype, WaveFormat(stream, tag), Extradata(stream));
    }
  }
  for (const auto& [id, tag, bits] : kAiffCodecs) {
    if (id == codec) {
      WAVEFORMATEX format = WaveFormat(stream, tag);
      // The table's bits replace the container's, so that DescribeCodec finds the same row again.
      // The block size must follow them: 24-bit stereo gives 2 * 24 / 8 = 6.
      format.wBitsPerSample = bits;
      format.nBlockAlign = static_cast<WORD>(format.nChannels * bits / 8);
      return WaveType(kSubtypeAiff, format, {});
    }
  }
  return std::nullopt;
}

int SourceBitsPerSample(const AVCodecParameters& stream) {
  constexpr int kDecodedBits = 16;
  const AVCodecDescriptor* codec = avcodec_descriptor_get(stream.codec_id);
  // A codec that has both a lossy and a lossless mode is not cut short here; its stated depth
  // counts.
  if (codec && (codec->props & AV_CODEC_PROP_LOSSY) && !(codec->props & AV_CODEC_PROP_LOSSLESS)) {
    return kDecodedBits;
  }
  // The raw depth comes first because the coded one may be the size of the container word: 24-bit
  // samples kept in 32 bits answer 24.
  const int depth =
      stream.bits_per_raw_sample > 0 ? stream.bits_per_raw_sample : stream.bits_per_coded_sample;
  return depth > 0 ? depth : kDecodedBits;
}

std::optional<MediaType> VideoMediaTypeOf(const AVStream& stream) {
  const AVCodecParameters& video = *stream.codecpar;
  // An attached picture is cover art that FFmpeg presents as a video stream, so it is not taken
  // for a film.
  if (video.codec_type != AVMEDIA_TYPE_VIDEO || video.codec_id != AV_CODEC_ID_H264 ||
      (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) || video.width <= 0 || video.height <= 0) {
    return std::nullopt;
  }
  // The container's display size, which FFmpeg keeps as the shape of a pixel.
  AVRational pixel = stream.sample_aspect_ratio;
  // FFmpeg gives 0 for an unknown pixel shape; square pixels are assumed then.
  if (pixel.num <= 0 || pixel.den <= 0) pixel = {1, 1};
  int aspect_x = 0;
  int aspect_y = 0;
  // Picture size times pixel shape, reduced: 720x576 with 16:15 pixels is 11520:8640, which
  // becomes 4:3. The products are made in 64 bits so that they cannot overflow an int.
  av_reduce(&aspect_x, &aspect_y, int64_t{video.width} * pixel.num,
            int64_t{video.height} * pixel.den, INT32_MAX);
  AVRational rate = stream.avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream.r_frame_rate;
  // The rate is inverted: 30000/1001 frames a second makes a frame kUnitsPerSecond * 1001 / 30000
  // long. If neither rate is known, the duration is 0.
  const int64_t frame_duration =
      rate.num > 0 && rate.den > 0 ? av_rescale(kUnitsPerSecond, rate.den, rate.num) : 0;
  return MakeAvcMediaType(Extradata(video), {.width = video.width,
                                             .height = video.height,
                                             .aspect_x = aspect_x,
                                             .aspect_y = aspect_y,
                                             .frame_duration = frame_duration});
}

std::optional<CodecDescription> DescribeCodec(const MediaType& type) {
  // Only wave formats are read, so the Vorbis type that VorbisType makes is turned away here.
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx)
    return std::nullopt;
  const WAVEFORMATEX* format = type.wave_format();
  if (!format || format->nChannels == 0 || format->nSamplesPerSec == 0) return std::nullopt;
  const std::span<const std::byte> extra = type.wave_extra();
  // The extradata is copied, so the description may outlive `type`. The bit rate is widened before
  // the multiplication, as a large byte rate times 8 would not fit in 32 bits.
  CodecDescription description = {.sample_rate = static_cast<int>(format->nSamplesPerSec),
                                  .channels = format->nChannels,
                                  .bits_per_sample = format->wBitsPerSample,
                                  .block_align = format->nBlockAlign,
                                  .bit_rate = int64_t{format->nAvgBytesPerSec} * 8,
                                  .extradata = {extra.begin(), extra.end()}};
  const GUID& subtype = type.subtype;
  if (subtype == kSubtypeFlacFramed) description.codec = AV_CODEC_ID_FLAC;
  for (const auto& [id, tag] : kTaggedCodecs) {
    if (subtype == SubtypeFromTag(tag)) description.codec = id;
  }
  for (const auto& [id, code] : kRealCodecs) {
    if (subtype == SubtypeFromTag(code)) description.codec = id;
  }
  for (const auto& [id, named] : kNamedCodecs) {
    // The first match stays, so a shared subtype yields its first row until the checks below
    // decide.
    if (subtype == *named && description.codec == AV_CODEC_ID_NONE) description.codec = id;
  }
  if (subtype == kSubtypeMusepack) {
    // Undoes the choice of tag in MediaTypeOf: 8 means version 8, and any other tag is read as
    // version 7.
    description.codec = format->wFormatTag == 8 ? AV_CODEC_ID_MUSEPACK8 : AV_CODEC_ID_MUSEPACK7;
  }
  // One decoder reads AC-3 and E-AC-3 alike.
  if (subtype == kSubtypeAc3) description.codec = AV_CODEC_ID_EAC3;
  if (subtype == kSubtypeAiff) {
    // Tag and bits must both match. A pair that is not in the table leaves the codec unset, and
    // the type is refused at the end.
    for (const auto& [id, tag, bits] : kAiffCodecs) {
      if (tag == format->wFormatTag && bits == format->wBitsPerSample) description.codec = id;
    }
  }
  // 32-bit float PCM, which the offline decoder needs as 16-bit integers. Doubles are left
  // alone: the kernel answers a WAVE of them as a format that it does not play.
  if (subtype == SubtypeFromTag(WAVE_FORMAT_IEEE_FLOAT) && format->wBitsPerSample == 32) {
    description.codec = AV_CODEC_ID_PCM_F32LE;
  }
  if (description.codec == AV_CODEC_ID_NONE) return std::nullopt;
  return description;
}

}  // namespace tarvo::codecs
