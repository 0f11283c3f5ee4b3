#include "video/h264_codec.h"

#include <dvdmedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/run_once.h"
#include "filter_base/media_subtypes.h"
#include "video/processor_info.h"
#include "video/video_format.h"

namespace tarvo {
namespace {

struct SubtypeTag {
  GUID subtype;
  uint32_t tag;
};

constexpr SubtypeTag Fourcc(const char* code) {
  return {SubtypeFromTag(FourCC(code)), FourCC(code)};
}

constexpr SubtypeTag kInputSubtypes[] = {
    Fourcc("H264"),
    Fourcc("h264"),
    Fourcc("X264"),
    Fourcc("x264"),
    Fourcc("VSSH"),
    Fourcc("vssh"),
    Fourcc("DAVC"),
    Fourcc("davc"),
    Fourcc("PAVC"),
    Fourcc("pavc"),
    Fourcc("AVC1"),
    Fourcc("avc1"),
    {{0x8D2D71CB, 0x243F, 0x45E3, {0xB2, 0xD8, 0x5F, 0xD7, 0x96, 0x7E, 0xC0, 0x9B}},
     FourCC("avc1")},
};

constexpr int kNalSequenceParameters = 7;
constexpr int kNalPictureParameters = 8;

bool IsLengthPrefixed(const GUID& subtype) {
  const std::optional<uint32_t> tag = H264CodecTagOf(subtype);
  return tag == FourCC("avc1") || tag == FourCC("AVC1");
}

// ISO/IEC 14496-15: version 1, profile, compatibility, level, the NAL length size, then the
// sequence and the picture parameter sets, each after its 16-bit length.
std::optional<std::vector<std::byte>> ConfigurationRecord(std::span<const std::byte> sets,
                                                          int nal_length_size) {
  std::vector<std::span<const std::byte>> sequences;
  std::vector<std::span<const std::byte>> pictures;
  ByteReader in(sets);
  while (in.ok() && in.remaining() > 0) {
    const std::span<const std::byte> set = in.Bytes(in.U16BE());
    if (!in.ok() || set.empty()) return std::nullopt;
    const int type = static_cast<int>(set[0]) & 0x1F;
    if (type == kNalSequenceParameters) sequences.push_back(set);
    if (type == kNalPictureParameters) pictures.push_back(set);
  }
  if (sequences.empty() || sequences.size() > 31 || pictures.size() > 255) return std::nullopt;
  const std::span<const std::byte> first = sequences.front();
  if (first.size() < 4) return std::nullopt;
  ByteWriter record;
  record.U8(1).U8(static_cast<uint8_t>(first[1])).U8(static_cast<uint8_t>(first[2]));
  record.U8(static_cast<uint8_t>(first[3])).U8(static_cast<uint8_t>(0xFC | (nal_length_size - 1)));
  record.U8(static_cast<uint8_t>(0xE0 | sequences.size()));
  for (const auto set : sequences) record.U16BE(static_cast<uint16_t>(set.size())).Bytes(set);
  record.U8(static_cast<uint8_t>(pictures.size()));
  for (const auto set : pictures) record.U16BE(static_cast<uint16_t>(set.size())).Bytes(set);
  return record.Take();
}

void DiscardLog(void*, int, const char*, va_list) {}

}  // namespace

std::optional<uint32_t> H264CodecTagOf(const GUID& subtype) {
  for (const SubtypeTag& entry : kInputSubtypes) {
    if (entry.subtype == subtype) return entry.tag;
  }
  return std::nullopt;
}

bool IsSupportedH264Subtype(const GUID& subtype) { return H264CodecTagOf(subtype).has_value(); }

std::vector<std::byte> H264ExtraData(const MediaType& input) {
  std::span<const std::byte> bytes;
  if (input.formattype == FORMAT_VideoInfo || input.formattype == FORMAT_VideoInfo2) {
    const size_t header =
        input.formattype == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
    if (input.format().size() > header) bytes = input.format().subspan(header);
    return {bytes.begin(), bytes.end()};
  }
  bytes = GetVideoSequenceHeader(input);
  if (input.formattype == FORMAT_MPEG2Video && IsLengthPrefixed(input.subtype)) {
    ByteReader in(input.format());
    in.Seek(offsetof(MPEG2VIDEOINFO, dwFlags));
    const uint32_t nal_length_size = in.U32LE();
    if (in.ok() && nal_length_size >= 1 && nal_length_size <= 4) {
      if (auto record = ConfigurationRecord(bytes, static_cast<int>(nal_length_size))) {
        return std::move(*record);
      }
    }
  }
  return {bytes.begin(), bytes.end()};
}

void EnsureCodecLibraryInitialized() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  base::RunOnce(once, [] {
    av_log_set_callback(DiscardLog);
    av_force_cpu_flags(GetProcessorInfo().flags);
  });
}

void H264Codec::ContextDeleter::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}
void H264Codec::FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void H264Codec::PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

std::unique_ptr<H264Codec> H264Codec::Open(const MediaType& input) {
  EnsureCodecLibraryInitialized();
  const std::optional<uint32_t> tag = H264CodecTagOf(input.subtype);
  BITMAPINFOHEADER bitmap;
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!tag || !decoder || !GetVideoBitmapInfoHeader(input, &bitmap)) return nullptr;

  std::unique_ptr<H264Codec> codec(new H264Codec);
  codec->context_.reset(avcodec_alloc_context3(decoder));
  codec->frame_.reset(av_frame_alloc());
  codec->packet_.reset(av_packet_alloc());
  AVCodecContext* context = codec->context_.get();
  if (!context || !codec->frame_ || !codec->packet_) return nullptr;
  context->width = bitmap.biWidth;
  context->height = std::abs(bitmap.biHeight);
  context->codec_tag = *tag;
  context->workaround_bugs = FF_BUG_AUTODETECT;
  context->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  context->err_recognition = AV_EF_CAREFUL;
  context->idct_algo = FF_IDCT_AUTO;
  context->skip_loop_filter = AVDISCARD_DEFAULT;
  context->thread_count = 1;

  const std::vector<std::byte> extra = H264ExtraData(input);
  if (!extra.empty()) {
    // The codec context frees it.
    auto* copy = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!copy) return nullptr;
    std::memcpy(copy, extra.data(), extra.size());
    context->extradata = copy;
    context->extradata_size = static_cast<int>(extra.size());
  }
  if (avcodec_open2(context, decoder, nullptr) < 0) return nullptr;
  return codec;
}

H264Codec::~H264Codec() = default;

bool H264Codec::Send(std::span<const std::byte> packet, int64_t start) {
  if (draining_) Flush();
  AVPacket* p = packet_.get();
  // Not counted: the codec copies the bytes, with the padding that its readers need.
  p->data = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(packet.data()));
  p->size = static_cast<int>(packet.size());
  p->pts = start;
  const int result = avcodec_send_packet(context_.get(), p);
  p->data = nullptr;
  p->size = 0;
  return result >= 0;
}

void H264Codec::Drain() {
  if (!draining_) avcodec_send_packet(context_.get(), nullptr);
  draining_ = true;
}

const AVFrame* H264Codec::Receive() {
  av_frame_unref(frame_.get());
  return avcodec_receive_frame(context_.get(), frame_.get()) == 0 ? frame_.get() : nullptr;
}

void H264Codec::Flush() {
  av_frame_unref(frame_.get());
  avcodec_flush_buffers(context_.get());
  draining_ = false;
}

}  // namespace tarvo
