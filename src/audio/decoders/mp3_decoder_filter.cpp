#include "audio/decoders/mp3_decoder_filter.h"

#include <mmreg.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "audio/decoders/mpg123_decoder.h"
#include "audio/pcm_format.h"
#include "base/byte_reader.h"
#include "base/hresult.h"
#include "filter_base/media_subtypes.h"
#include "filter_base/sample_data.h"
#include "filter_base/transform_filter.h"

namespace tarvo {
namespace {

constexpr CLSID kClassId = {
    0x829B6B13, 0x68E9, 0x4CD2, {0xAB, 0x2A, 0x4F, 0x89, 0x99, 0x6A, 0x30, 0xF3}};

constexpr long kBufferCount = 8;
constexpr int kOutputBits = 16;
constexpr int kMaxChannels = 255;
constexpr REFERENCE_TIME kUnstamped = -1;

bool NamesLayerOneToThree(const MediaType& type) {
  const uint16_t layer = base::ByteReader(type.format().subspan(sizeof(WAVEFORMATEX))).U16LE();
  return layer == ACM_MPEG_LAYER1 || layer == ACM_MPEG_LAYER2 || layer == ACM_MPEG_LAYER3;
}

// The format that leaves the filter, or nothing for an input that it does not take.
std::optional<PcmFormat> OutputFormatFor(const MediaType& input) {
  const WAVEFORMATEX* wave = input.wave_format();
  if (!wave || input.subtype != SubtypeFromTag(wave->wFormatTag)) return std::nullopt;
  if (input.subtype == kSubtypeMpegAudio ? !NamesLayerOneToThree(input)
                                         : input.subtype != kSubtypeMp3) {
    return std::nullopt;
  }
  const PcmFormat format{.sample_rate = static_cast<int>(wave->nSamplesPerSec),
                         .channels = wave->nChannels,
                         .bits = kOutputBits};
  if (!Mpg123Decoder::SupportsRate(format.sample_rate) || format.channels < 1 ||
      format.channels > kMaxChannels) {
    return std::nullopt;
  }
  return format;
}

// Copies each frame of `pcm` to the front of a frame of `out`, and silences the rest of that.
void SpreadFrames(std::span<const std::byte> pcm, size_t frame_bytes, std::span<std::byte> out,
                  size_t out_frame_bytes) {
  if (frame_bytes == out_frame_bytes) {
    std::copy_n(pcm.begin(), out.size(), out.begin());
    return;
  }
  for (size_t frame = 0; frame < out.size() / out_frame_bytes; ++frame) {
    const std::span<std::byte> to = out.subspan(frame * out_frame_bytes, out_frame_bytes);
    std::copy_n(pcm.begin() + frame * frame_bytes, frame_bytes, to.begin());
    std::ranges::fill(to.subspan(frame_bytes), std::byte{0});
  }
}

// Decodes on the streaming thread, one output sample for each MPEG frame.
class MP3DecoderFilter final : public base_classes_port::TransformFilter {
 public:
  MP3DecoderFilter() : TransformFilter(kClassId) {}

  HRESULT CheckInputType(const MediaType& input) override {
    return OutputFormatFor(input) ? S_OK : E_FAIL;
  }

  HRESULT CheckTransform(const MediaType& input, const MediaType& output) override {
    const std::optional<PcmFormat> format = OutputFormatFor(input);
    const bool fits = format && output.majortype == MEDIATYPE_Audio &&
                      output.subtype == MEDIASUBTYPE_PCM &&
                      PcmFormat::FromMediaType(output) == format;
    return fits ? S_OK : E_FAIL;
  }

  HRESULT GetMediaType(int index, MediaType* output) override {
    if (index < 0) return E_INVALIDARG;
    if (!input().IsConnected()) return E_UNEXPECTED;
    const auto [rate, channels, bits] = format_;
    const bool extensible_first = channels >= 3 && channels <= 6;
    if (index > (extensible_first ? 1 : 0)) return VFW_S_NO_MORE_ITEMS;
    *output = extensible_first && index == 0
                  ? MakeExtensiblePcmType(rate, channels, bits, DefaultChannelMask(channels))
                  : MakePcmType(rate, channels, bits);
    output->SetVariableSize();
    return S_OK;
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type) override {
    if (direction != PINDIR_INPUT) return S_OK;
    const std::optional<PcmFormat> format = OutputFormatFor(type);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    if (std::exchange(format_, *format) != *format) CloseDecoder();
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return base_classes_port::RequestBuffers(allocator, request, kBufferCount,
                                             format_.bytes_per_second());
  }

  HRESULT EndFlush() override {
    CloseDecoder();
    return TransformFilter::EndFlush();
  }

  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    CloseDecoder();
    return TransformFilter::NewSegment(start, stop, rate);
  }

  HRESULT EndOfStream() override {
    DeliverHeld(EndTrimFrames());
    return TransformFilter::EndOfStream();
  }

  HRESULT Receive(IMediaSample* sample) override {
    if (input().sample_properties().dwStreamId != AM_STREAM_MEDIA) return output().Deliver(sample);
    const bool fresh = !decoder_;
    if (fresh) decoder_ = Mpg123Decoder::Open(format_.sample_rate, decoded_channels());
    if (!decoder_) return E_FAIL;
    if (!decoder_->Feed(SampleData(sample))) return S_FALSE;

    // The sound runs on without a gap from the time of the decoder's first frame; the library
    // holds that frame back until it has seen the second, and leaves out none after it.
    REFERENCE_TIME start = kUnstamped;
    REFERENCE_TIME stop = kUnstamped;
    const bool stamped = SUCCEEDED(sample->GetTime(&start, &stop));
    if (fresh) {
      start_time_ = stamped ? start : kUnstamped;
      frames_out_ = 0;
      gapless_start_ = std::nullopt;
      discontinuity_ = sample->IsDiscontinuity() == S_OK;
    }
    previous_duration_ = std::exchange(last_duration_, stamped ? stop - start : 0);
    sync_point_ = sample->IsSyncPoint() == S_OK;

    while (const auto pcm = decoder_->DecodeFrame()) {
      if (pcm->empty()) return S_OK;
      if (!gapless_start_) {
        // Where an encoder's summary came first, the library has cut off the encoder's delay.
        gapless_start_ = decoder_->GaplessStartSamples();
        frames_out_ += *gapless_start_;
      }
      // The sound of the frame before, now that it is not the last.
      RETURN_IF_FAILED(DeliverHeld());
      held_.assign(pcm->begin(), pcm->end());
    }
    DeliverHeld();
    CloseDecoder();  // Damaged data: start afresh with the next sample.
    return S_OK;
  }

 private:
  // MPEG audio has two channels at most; any further ones that a container claims stay silent.
  int decoded_channels() const { return std::min(format_.channels, 2); }

  void CloseDecoder() {
    decoder_.reset();
    held_.clear();
  }

  // A decoder that began in mid-stream has not seen the encoder's summary, and so the last frame
  // tells how much of its sound is the encoder's padding: it is that much shorter than the others.
  int64_t EndTrimFrames() const {
    if (gapless_start_.value_or(0) > 0 || last_duration_ <= 0 ||
        last_duration_ >= previous_duration_) {
      return 0;
    }
    return format_.FramesIn(previous_duration_ - last_duration_);
  }

  // Delivers the sound of the latest frame, less `trim` frames at its end.
  HRESULT DeliverHeld(int64_t trim = 0) {
    const size_t decoded_frame_bytes = decoded_channels() * format_.sample_bytes();
    const size_t frames = held_.size() / decoded_frame_bytes;
    const std::vector<std::byte> pcm = std::exchange(held_, {});
    if (frames <= static_cast<size_t>(trim)) return S_OK;
    return DeliverPCM(std::span(pcm).first((frames - trim) * decoded_frame_bytes));
  }

  HRESULT DeliverPCM(std::span<const std::byte> pcm) {
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(GetOutputSample(&sample));
    const std::span<std::byte> buffer = SampleBuffer(sample.get());
    const size_t decoded_frame_bytes = decoded_channels() * format_.sample_bytes();
    const size_t frames =
        std::min(pcm.size() / decoded_frame_bytes, buffer.size() / format_.frame_bytes());
    const size_t length = frames * format_.frame_bytes();
    SpreadFrames(pcm, decoded_frame_bytes, buffer.first(length), format_.frame_bytes());

    REFERENCE_TIME start = StreamTime();
    frames_out_ += static_cast<int64_t>(frames);
    REFERENCE_TIME stop = StreamTime();
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetDiscontinuity(std::exchange(discontinuity_, false));
    // What leads up to a seek's position comes before the segment's start.
    sample->SetPreroll(start_time_ != kUnstamped && stop <= 0);
    sample->SetSyncPoint(sync_point_);
    sample->SetActualDataLength(length);
    return output().Deliver(sample.get());
  }

  REFERENCE_TIME StreamTime() const {
    return start_time_ == kUnstamped ? kUnstamped
                                     : AddTimes(start_time_, format_.Duration(frames_out_));
  }

  PcmFormat format_;                      // Of the output.
  std::optional<Mpg123Decoder> decoder_;  // Opened by the first sample of a stream.
  // Of the decoder's first frame, and the frames of sound since then.
  REFERENCE_TIME start_time_ = kUnstamped;
  int64_t frames_out_ = 0;
  // The frames that the library cut off at the start; known with the first sound.
  std::optional<int64_t> gapless_start_;
  bool discontinuity_ = false;  // For the first sound of the decoder.
  bool sync_point_ = false;     // Of the latest input.
  // Of the latest input and the one before, in 100 ns.
  REFERENCE_TIME last_duration_ = 0;
  REFERENCE_TIME previous_duration_ = 0;
  // The sound of the latest frame, which goes out once the next one comes, or the end.
  std::vector<std::byte> held_;
};

}  // namespace

ComPtr<IBaseFilter> CreateMP3DecoderFilter() { return MakeCom<MP3DecoderFilter>(); }

}  // namespace tarvo
