#include "audio/decoders/vorbis_decode_filter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/decoders/vorbis_packet_decoder.h"
#include "audio/pcm_format.h"
#include "base/byte_reader.h"
#include "base/hresult.h"
#include "core/media_time.h"
#include "filter_base/media_subtypes.h"
#include "filter_base/sample_data.h"
#include "filter_base/transform_filter.h"

namespace tarvo {
namespace {

constexpr CLSID kClsid = {
    0x05A1D945, 0xA794, 0x44EF, {0xB4, 0x1A, 0x2F, 0x85, 0x1A, 0x11, 0x71, 0x55}};
constexpr GUID kMediaTypeOggPackets = {
    0x60891713, 0xC24F, 0x4767, {0xB6, 0xC9, 0x6C, 0xA0, 0x5B, 0x33, 0x38, 0xFC}};
constexpr GUID kFormatOggIdentification = {
    0x95388704, 0x162C, 0x42A9, {0x81, 0x49, 0xC3, 0x57, 0x7C, 0x12, 0xAA, 0xF9}};

constexpr size_t kIdentificationHeaderSize = 30;
constexpr long kBufferCount = 16;
// Buffers hold a second of sound, unless a header claims an absurd amount of it.
constexpr int64_t kMaxBufferSize = 4 << 20;
constexpr int64_t kMinBufferSize = 4096;
// Packets can be as short as 3 ms, which is too little to hand a renderer at a time.
constexpr int64_t kMinSampleDuration = 20 * kUnitsPerMillisecond;

bool Is(const MediaType& type, const GUID& major, const GUID& sub, const GUID& format) {
  return type.majortype == major && type.subtype == sub && type.formattype == format;
}

bool IsOggPackets(const MediaType& type) {
  return Is(type, kMediaTypeOggPackets, MEDIASUBTYPE_None, kFormatOggIdentification);
}

bool IsVorbis(const MediaType& type) {
  return IsOggPackets(type) || Is(type, MEDIATYPE_Audio, kSubtypeVorbis, kFormatVorbis) ||
         Is(type, MEDIATYPE_Audio, kSubtypeVorbis2, kFormatVorbis2);
}

// A decoder that has taken the three headers of a VorbisFormat2 block, or null.
std::unique_ptr<VorbisPacketDecoder> ReadHeaders(std::span<const std::byte> block) {
  ByteReader in(block);
  const auto format = in.Struct<VorbisFormat2>();
  auto decoder = std::make_unique<VorbisPacketDecoder>();
  for (const uint32_t size : format.header_sizes) {
    const std::span<const std::byte> header = in.Bytes(size);
    if (header.empty() || !decoder->HeaderIn(header)) return nullptr;
  }
  const PcmFormat pcm{decoder->sample_rate(), decoder->channels(), 16};
  if (pcm.sample_rate <= 0 || pcm.bytes_per_second() > INT32_MAX) return nullptr;
  return decoder;
}

// Decodes on the upstream streaming thread. The output format is the one in the Vorbis headers,
// whatever the container says.
class VorbisDecodeFilter final : public base_classes_port::TransformFilter {
 public:
  VorbisDecodeFilter() : TransformFilter(kClsid) {}

  HRESULT CheckInputType(const MediaType& type) override;
  HRESULT CheckTransform(const MediaType& in, const MediaType& out) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type) override;
  HRESULT GetMediaType(int index, MediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

 private:
  void Restart();
  // Takes what the decoder has completed into the gathering sample, delivering each that fills.
  HRESULT Gather();
  int64_t GatheredDuration() const { return format_.Duration(gathered_frames_); }
  // Of the first `frames` gathered, those that start before `time`.
  size_t FramesBefore(REFERENCE_TIME time, size_t frames) const;
  HRESULT DeliverGathered();
  HRESULT DeliverSample(IMediaSample* sample, size_t frames);

  std::unique_ptr<VorbisPacketDecoder> decoder_;
  PcmFormat format_;
  // The output sample that the decoder writes into, until it holds enough to deliver.
  ComPtr<IMediaSample> gathering_;
  size_t gathered_frames_ = 0;
  REFERENCE_TIME gathered_start_ = 0;
  bool discontinuity_ = false;
};

HRESULT VorbisDecodeFilter::CheckInputType(const MediaType& type) {
  if (!IsVorbis(type)) return E_FAIL;
  if (IsOggPackets(type) && type.format().size() == kIdentificationHeaderSize &&
      ByteReader(type.format()).Text(7) != "\x01vorbis") {
    return E_FAIL;
  }
  return decoder_ || ReadHeaders(type.format()) ? S_OK : E_FAIL;
}

HRESULT VorbisDecodeFilter::CheckTransform(const MediaType& in, const MediaType& out) {
  return IsVorbis(in) && Is(out, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx) ? S_OK
                                                                                         : E_FAIL;
}

HRESULT VorbisDecodeFilter::SetMediaType(PIN_DIRECTION direction, const MediaType& type) {
  if (direction != PINDIR_INPUT || decoder_) return S_OK;
  decoder_ = ReadHeaders(type.format());
  if (!decoder_) return E_FAIL;
  format_ = {decoder_->sample_rate(), decoder_->channels(), 16};
  return S_OK;
}

HRESULT VorbisDecodeFilter::GetMediaType(int index, MediaType* type) {
  if (index < 0) return E_INVALIDARG;
  if (index > 1) return VFW_S_NO_MORE_ITEMS;
  const auto [rate, channels, bits] = format_;
  *type = index == 0 && channels > 2
              ? MakeExtensiblePcmType(rate, channels, bits, DefaultChannelMask(channels))
              : MakePcmType(rate, channels, bits);
  type->SetVariableSize();
  return S_OK;
}

HRESULT VorbisDecodeFilter::DecideBufferSize(IMemAllocator* allocator,
                                             ALLOCATOR_PROPERTIES* request) {
  const int64_t size = std::clamp(format_.bytes_per_second(), kMinBufferSize, kMaxBufferSize);
  return base_classes_port::RequestBuffers(allocator, request, kBufferCount,
                                           static_cast<long>(size));
}

HRESULT VorbisDecodeFilter::StartStreaming() {
  Restart();
  return S_OK;
}

HRESULT VorbisDecodeFilter::StopStreaming() {
  Restart();  // The gathering sample goes back to its allocator before that is decommitted.
  return S_OK;
}

HRESULT VorbisDecodeFilter::Receive(IMediaSample* sample) {
  if (input().sample_properties().dwStreamId != AM_STREAM_MEDIA) return output().Deliver(sample);
  if (!decoder_) return E_FAIL;
  if (sample->IsDiscontinuity() == S_OK) discontinuity_ = true;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return S_OK;

  if (gathered_frames_ == 0) gathered_start_ = start;
  // Neither a refused packet nor one that completes no frames is a reason for S_FALSE, which would
  // tell an upstream filter of the system's kind to stop delivering.
  if (!decoder_->Decode(SampleData(sample))) {
    // What was gathered would be followed by the sound of a later time.
    gathered_frames_ = 0;
    return S_OK;
  }
  if (stop < 0) {
    // Not to be heard, but the next packet gives sound only when overlapped with this one.
    decoder_->DiscardFrames();
    gathered_frames_ = 0;
    return S_OK;
  }
  RETURN_IF_FAILED(Gather());
  if (gathered_frames_ == 0) return S_OK;
  return GatheredDuration() < kMinSampleDuration ? S_OK : DeliverGathered();
}

HRESULT VorbisDecodeFilter::Gather() {
  while (decoder_->HasFrames()) {
    if (!gathering_) {
      RETURN_IF_FAILED(GetOutputSample(&gathering_));
      gathered_frames_ = 0;
    }
    const std::span<std::byte> buffer = SampleBuffer(gathering_.get());
    const size_t room = buffer.size() / format_.frame_bytes();
    if (room <= gathered_frames_) {
      // Only a sample of less than a frame holds nothing; the allocator gives none so small.
      if (room == 0) return VFW_E_BUFFER_OVERFLOW;
      RETURN_IF_FAILED(DeliverGathered());
      continue;
    }
    const auto pcm = std::span(reinterpret_cast<int16_t*>(buffer.data()), room * format_.channels);
    gathered_frames_ += decoder_->TakeFrames(pcm.subspan(gathered_frames_ * format_.channels));
  }
  return S_OK;
}

HRESULT VorbisDecodeFilter::EndOfStream() {
  DeliverGathered();
  return TransformFilter::EndOfStream();
}

HRESULT VorbisDecodeFilter::EndFlush() {
  Restart();
  return TransformFilter::EndFlush();
}

void VorbisDecodeFilter::Restart() {
  gathering_.reset();
  gathered_frames_ = 0;
  if (decoder_) decoder_->Restart();
}

HRESULT VorbisDecodeFilter::DeliverGathered() {
  const ComPtr<IMediaSample> sample = std::move(gathering_);
  size_t frames = std::exchange(gathered_frames_, 0);
  if (!sample || frames == 0) return S_OK;
  if (gathered_start_ < 0) {
    // After a seek the splitter starts a little early, for the decoder's sake. What comes before
    // the new position is cut off here, so that no sample need be marked as preroll: a renderer
    // would drop it whole.
    const size_t early = FramesBefore(0, frames);
    const std::span<std::byte> buffer = SampleBuffer(sample.get());
    const size_t frame_bytes = format_.frame_bytes();
    std::memmove(buffer.data(), buffer.data() + early * frame_bytes,
                 (frames - early) * frame_bytes);
    gathered_start_ = early < frames ? 0 : AddTimes(gathered_start_, format_.Duration(frames));
    frames -= early;
    if (frames == 0) return S_OK;
  }
  return DeliverSample(sample.get(), frames);
}

size_t VorbisDecodeFilter::FramesBefore(REFERENCE_TIME time, size_t frames) const {
  if (time <= gathered_start_) return 0;
  const int64_t span = SubtractTimes(time, gathered_start_);
  int64_t before = MulDiv64(span, format_.sample_rate, kUnitsPerSecond);
  if (format_.Duration(before) < span) ++before;  // That frame, too, starts before `time`.
  return static_cast<size_t>(std::min<int64_t>(before, static_cast<int64_t>(frames)));
}

HRESULT VorbisDecodeFilter::DeliverSample(IMediaSample* sample, size_t frames) {
  REFERENCE_TIME start = gathered_start_;
  REFERENCE_TIME stop = AddTimes(start, format_.Duration(frames));
  gathered_start_ = stop;
  RETURN_IF_FAILED(sample->SetActualDataLength(static_cast<long>(frames * format_.frame_bytes())));
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(nullptr, nullptr);
  sample->SetDiscontinuity(std::exchange(discontinuity_, false));
  sample->SetPreroll(FALSE);
  sample->SetSyncPoint(TRUE);
  return output().Deliver(sample);
}

}  // namespace

ComPtr<IBaseFilter> CreateVorbisDecodeFilter() { return MakeCom<VorbisDecodeFilter>(); }

}  // namespace tarvo
