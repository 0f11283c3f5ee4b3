/*
 * Decodes compressed or float audio with libavcodec inside a DirectShow transform filter and
 * delivers interleaved integer PCM. Connecting the input opens a decoder, whose rate, channels and
 * sample format then determine the output types and buffer sizes. While streaming, each input
 * sample becomes a packet, and the frames that come out are converted and sent on in one or more
 * output samples. Times are counted from the decoded samples, starting at the first timestamp
 * after a start, flush or discontinuity. Starting and flushing both reset the decoder together
 * with that running time.
 */
#include "codecs/decoder/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/hresult.h"
#include "codecs/media_types.h"
#include "codecs/module.h"
#include "codecs/test_faults.h"
#include "core/media_time.h"
#include "filter_base/sample_data.h"
#include "filter_base/transform_filter.h"

namespace tarvo::codecs {
namespace {

constexpr long kBufferCount = 8;

// value * numerator / denominator, truncated, for positive values and a positive denominator.
// FFmpeg's rescaling in place of the kernel's MulDiv64, whose wide arithmetic brings the standard
// streams into the library: their first use at load time starts the posix thread layer, which
// keeps a TLS index for good every time that the library is loaded.
int64_t Rescale(int64_t value, int64_t numerator, int64_t denominator) {
  return av_rescale_rnd(value, numerator, denominator, AV_ROUND_ZERO);
}
constexpr int64_t kMinBufferSize = 16 << 10;
constexpr int64_t kMaxBufferSize = 4 << 20;

struct CodecContextDeleter {
  // FFmpeg's free functions take the address of a pointer and null it; here that is only the
  // parameter's copy. The two deleters below work the same way.
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The integer PCM that a decoder's samples become: floats give 16 bits, 32-bit integers of a
// 24-bit source give 24.
int OutputBits(const AVCodecContext& context) {
  // The packed form of the format is looked up so that planar and interleaved samples share a
  // case. A 32-bit source that does not state its raw bits (0) stays at 32.
  switch (av_get_packed_sample_fmt(context.sample_fmt)) {
    case AV_SAMPLE_FMT_S32:
      return context.bits_per_raw_sample > 0 && context.bits_per_raw_sample <= 24 ? 24 : 32;
    default:
      return 16;
  }
}

int16_t FloatTo16(double value) {
  // Clamping comes before the narrowing cast, which could otherwise wrap a loud sample to the
  // opposite sign. 0.5 gives 16384, 1.0 is held at 32767, and -1.0 gives -32768.
  return static_cast<int16_t>(std::lrint(std::clamp(value * 32768.0, -32768.0, 32767.0)));
}

// One sample of a frame as the output's integer PCM, written little-endian at `out`.
void WriteSample(const AVFrame& frame, int channel, int index, int bits, std::byte* out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const int channels = frame.ch_layout.nb_channels;
  // A planar frame has one plane per channel, indexed by sample alone. An interleaved one has a
  // single plane: in stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
  const int position = planar ? index : index * channels + channel;
  const uint8_t* plane = frame.extended_data[planar ? channel : 0];
  int32_t value = 0;  // Left-aligned to 32 bits.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit sound has its silence at 128, so that is subtracted before the shift.
      value = (int32_t{plane[position]} - 128) << 24;
      break;
    case AV_SAMPLE_FMT_S16:
      value = int32_t{reinterpret_cast<const int16_t*>(plane)[position]} << 16;
      break;
    case AV_SAMPLE_FMT_S32:
      value = reinterpret_cast<const int32_t*>(plane)[position];
      break;
    case AV_SAMPLE_FMT_FLT:
      value = int32_t{FloatTo16(reinterpret_cast<const float*>(plane)[position])} << 16;
      break;
    case AV_SAMPLE_FMT_DBL:
      value = int32_t{FloatTo16(reinterpret_cast<const double*>(plane)[position])} << 16;
      break;
    default:
      break;
  }
  const auto word = static_cast<uint32_t>(value);
  for (int byte = 0; byte < bits / 8; ++byte) {
    // Takes the top `bits` of the word, lowest byte first. For 24 bits the shifts are 8, 16 and
    // 24, which leaves out the lowest byte; for 16 bits they are 16 and 24.
    out[byte] = static_cast<std::byte>(word >> (32 - bits + byte * 8));
  }
}

// `context_` is set only while the input is connected, and the output's format comes from it and
// `bits_`. DecideBufferSize and FrameBytes use it without a check, so they need a connected input.
class AudioDecoder final : public base_classes_port::TransformFilter, ModuleObject {
 public:
  explicit AudioDecoder(IUnknown* outer) : TransformFilter(kAudioDecoderClass, outer) {}

  HRESULT CheckInputType(const MediaType& type) override {
    // Opens a decoder on trial and discards it, so that a type whose decoder cannot start is
    // refused before the connection is made.
    return DescribeCodec(type) && Open(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const MediaType& in, const MediaType& out) override {
    if (!DescribeCodec(in) || out.majortype != MEDIATYPE_Audio || out.subtype != MEDIASUBTYPE_PCM ||
        out.formattype != FORMAT_WaveFormatEx) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type) override {
    if (direction != PINDIR_INPUT) return S_OK;
    context_ = Open(type);
    return context_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT BreakConnect(PIN_DIRECTION direction) override {
    if (direction == PINDIR_INPUT) context_.reset();
    return TransformFilter::BreakConnect(direction);
  }

  HRESULT GetMediaType(int index, MediaType* type) override {
    if (index < 0) return E_INVALIDARG;
    if (!context_) return E_UNEXPECTED;
    // Index 0 is the preferred type, extensible when there are more than two channels or 16 bits;
    // index 1 is the plain form for receivers that do not take the extensible one. For 16-bit
    // stereo both are plain.
    if (index > 1) return VFW_S_NO_MORE_ITEMS;
    const int channels = context_->ch_layout.nb_channels;
    *type = index == 0 && (channels > 2 || bits_ > 16)
                ? MakeExtensiblePcmType(context_->sample_rate, channels, bits_,
                                        DefaultChannelMask(channels))
                : MakePcmType(context_->sample_rate, channels, bits_);
    type->SetVariableSize();
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // One second of sound, within the limits. 48,000 Hz 16-bit stereo gives 192,000 bytes; 8,000
    // Hz 16-bit mono gives 16,000, raised to 16,384.
    const int64_t size = std::clamp<int64_t>(int64_t{context_->sample_rate} * FrameBytes(),
                                             kMinBufferSize, kMaxBufferSize);
    return base_classes_port::RequestBuffers(allocator, request, kBufferCount,
                                             static_cast<long>(size));
  }

  HRESULT StartStreaming() override {
    Restart();
    return S_OK;
  }

  HRESULT Receive(IMediaSample* sample) override {
    if (input().sample_properties().dwStreamId != AM_STREAM_MEDIA) return output().Deliver(sample);
    if (!context_) return E_FAIL;
    if (sample->IsDiscontinuity() == S_OK) {
      discontinuity_ = true;
      next_time_.reset();
    }
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // A timestamp is used only when no running time is kept; after that, the time advances by the
    // samples decoded.
    if (!next_time_ && SUCCEEDED(sample->GetTime(&start, &stop))) next_time_ = start;
    const std::span<std::byte> data = SampleData(sample);
    if (data.empty()) return S_OK;
    // The packet borrows the sample's memory. It has no reference-counted buffer, so libavcodec
    // copies what it needs to keep, and the pointer is cleared after the call because the sample
    // may be reused.
    packet_->data = reinterpret_cast<uint8_t*>(data.data());
    packet_->size = static_cast<int>(data.size());
    const int sent = avcodec_send_packet(ForTestFault(context_.get(), L"decode"), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    // A damaged packet costs its sound, not the stream.
    if (sent < 0 && sent != AVERROR(EAGAIN)) return S_OK;
    return DeliverDecoded();
  }

  HRESULT EndOfStream() override {
    // A null packet makes the decoder give up the frames it still holds, which must go out before
    // the end of stream is passed on. It then takes no more input until Restart flushes it.
    if (context_ && avcodec_send_packet(context_.get(), nullptr) >= 0) DeliverDecoded();
    return TransformFilter::EndOfStream();
  }

  HRESULT EndFlush() override {
    Restart();
    return TransformFilter::EndFlush();
  }

 private:
  using ContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

  // A decoder opened for `type`, or null.
  ContextPtr Open(const MediaType& type) {
    const std::optional<CodecDescription> description = DescribeCodec(type);
    if (!description) return nullptr;
    const AVCodec* codec = avcodec_find_decoder(description->codec);
    if (!codec) return nullptr;
    ContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return nullptr;
    context->sample_rate = description->sample_rate;
    av_channel_layout_default(&context->ch_layout, description->channels);
    context->bits_per_coded_sample = description->bits_per_sample;
    context->block_align = description->block_align;
    context->bit_rate = description->bit_rate;
    if (!description->extradata.empty()) {
      const size_t size = description->extradata.size();
      // The context owns this memory and frees it with FFmpeg's allocator, so it must come from
      // there. The zeroed padding is needed because FFmpeg's bit readers may read past the end.
      context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!context->extradata) return nullptr;
      std::memcpy(context->extradata, description->extradata.data(), size);
      context->extradata_size = static_cast<int>(size);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    // Checked after opening, since the decoder may replace the described rate and channels with
    // those it finds in the extradata.
    if (context->sample_rate <= 0 || context->ch_layout.nb_channels <= 0 ||
        context->ch_layout.nb_channels > 8) {
      return nullptr;
    }
    bits_ = OutputBits(*context);
    return context;
  }

  int FrameBytes() const { return context_->ch_layout.nb_channels * bits_ / 8; }

  void Restart() {
    if (context_) avcodec_flush_buffers(context_.get());
    next_time_.reset();
    discontinuity_ = true;
  }

  HRESULT DeliverDecoded() {
    while (true) {
      const int got = avcodec_receive_frame(context_.get(), frame_.get());
      // A negative result means that more input is needed, that draining is complete, or that
      // decoding failed. Each just ends this round.
      if (got < 0) return S_OK;
      const HRESULT result = DeliverFrame(*frame_);
      av_frame_unref(frame_.get());
      if (result != S_OK) return result;
    }
  }

  HRESULT DeliverFrame(const AVFrame& frame) {
    const int channels = context_->ch_layout.nb_channels;
    // A stream that changes its layout midway keeps the one it started with; other frames are
    // not heard.
    if (frame.ch_layout.nb_channels != channels || frame.sample_rate != context_->sample_rate) {
      return S_OK;
    }
    const int rate = frame.sample_rate;
    if (rate <= 0) return S_OK;
    const REFERENCE_TIME frame_start = next_time_.value_or(0);
    // Advanced by the whole frame before anything is cut or delivered: 1,024 samples at 48,000 Hz
    // add 213,333 units of 100 ns.
    next_time_ = AddTimes(frame_start, Rescale(frame.nb_samples, kUnitsPerSecond, rate));
    int first = 0;
    if (frame_start < 0) {
      // After a seek the splitter starts before the position; that sound is cut off here.
      first = static_cast<int>(
          std::min<int64_t>(frame.nb_samples, Rescale(-frame_start, rate, kUnitsPerSecond)));
    }
    const int frame_bytes = FrameBytes();
    int index = first;
    // A frame larger than the output buffer is split over several samples.
    while (index < frame.nb_samples) {
      ComPtr<IMediaSample> sample;
      RETURN_IF_FAILED(GetOutputSample(&sample));
      const std::span<std::byte> buffer = SampleBuffer(sample.get());
      const int count =
          std::min(frame.nb_samples - index, static_cast<int>(buffer.size() / frame_bytes));
      // A buffer too small for one sample of every channel would otherwise keep this loop from
      // advancing.
      if (count <= 0) return E_FAIL;
      std::byte* out = buffer.data();
      for (int i = index; i < index + count; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
          WriteSample(frame, channel, i, bits_, out);
          out += bits_ / 8;
        }
      }
      // Both times are computed from the frame's start rather than summed piece by piece, so each
      // piece begins exactly where the previous one stopped.
      REFERENCE_TIME start = AddTimes(frame_start, Rescale(index, kUnitsPerSecond, rate));
      REFERENCE_TIME stop = AddTimes(frame_start, Rescale(index + count, kUnitsPerSecond, rate));
      sample->SetActualDataLength(count * frame_bytes);
      sample->SetTime(&start, &stop);
      sample->SetMediaTime(nullptr, nullptr);
      // Only the first sample sent after a restart or a break in the input carries the mark; the
      // exchange clears it for the next.
      sample->SetDiscontinuity(std::exchange(discontinuity_, false));
      sample->SetPreroll(FALSE);
      sample->SetSyncPoint(TRUE);
      RETURN_IF_FAILED(output().Deliver(sample.get()));
      index += count;
    }
    return S_OK;
  }

  ContextPtr context_;
  int bits_ = 16;
  std::unique_ptr<AVFrame, FrameDeleter> frame_{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketDeleter> packet_{av_packet_alloc()};
  // Where the next decoded frame starts. Empty until a timestamp is taken; a frame that arrives
  // without one counts from 0.
  std::optional<REFERENCE_TIME> next_time_;
  bool discontinuity_ = true;
};

}  // namespace

HRESULT CreateAudioDecoder(IUnknown* outer, REFIID iid, void** out) {
  return CreateAggregatable<AudioDecoder>(outer, iid, out);
}

}  // namespace tarvo::codecs
