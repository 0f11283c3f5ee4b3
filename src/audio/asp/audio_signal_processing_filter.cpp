#include "audio/asp/audio_signal_processing_filter.h"

#include <mmreg.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "audio/asp/asp_manager.h"
#include "base/clock.h"
#include "base/hresult.h"
#include "filter_base/sample_data.h"
#include "filter_base/transform_filter.h"

namespace tarvo {
namespace {

constexpr CLSID kClassId = {
    0xF2D239AE, 0x521E, 0x4FD9, {0xB4, 0xC3, 0xCD, 0xBD, 0xF6, 0x27, 0xEE, 0x95}};

constexpr long kBufferCount = 8;
constexpr int kBuffersPerSecond = 15;
constexpr int kFloatBits = 32;
constexpr int kBitsFromFloat = 16;

bool IsFloat(const MediaType& type) { return type.subtype == MEDIASUBTYPE_IEEE_FLOAT; }

// The format that leaves the filter, or nothing for an input that it does not take.
std::optional<PcmFormat> OutputFormatFor(const MediaType& input) {
  std::optional<PcmFormat> format = PcmFormat::FromMediaType(input);
  if (!format || input.majortype != MEDIATYPE_Audio) return std::nullopt;
  // No renderer takes other widths: the system's would play them and fail inside DirectSound.
  if (!format->has_playable_rate() || !format->has_supported_width()) return std::nullopt;
  if (input.subtype == MEDIASUBTYPE_PCM) return format;
  if (!IsFloat(input) || format->bits != kFloatBits) return std::nullopt;
  format->bits = kBitsFromFloat;
  return format;
}

MediaType OutputTypeFor(const MediaType& input, const PcmFormat& format) {
  if (!IsFloat(input)) return input;
  const auto* extensible = input.FormatAs<WAVEFORMATEXTENSIBLE>();
  if (format.channels > 2 && extensible &&
      extensible->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    return MakeExtensiblePcmType(format.sample_rate, format.channels, format.bits,
                                 extensible->dwChannelMask);
  }
  return MakePcmType(format.sample_rate, format.channels, format.bits);
}

std::optional<REFERENCE_TIME> StartTimeOf(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  return SUCCEEDED(sample->GetTime(&start, &stop)) ? std::optional(start) : std::nullopt;
}

// Cuts the decoded sound into blocks of 1/30 s, has the manager process each, and stamps them by
// counting frames, so that a processor may change their length.
class AudioSignalProcessingFilter final : public base_classes_port::TransformFilter {
 public:
  explicit AudioSignalProcessingFilter(std::shared_ptr<ASPManager> manager)
      : TransformFilter(kClassId),
        manager_(std::move(manager)),
        index_(manager_->RegisterFilter()) {}
  ~AudioSignalProcessingFilter() override { manager_->UnregisterFilter(index_); }

  STDMETHODIMP Pause() override {
    manager_->OnFilterRunStateChanged(index_, /*paused=*/true);
    return TransformFilter::Pause();
  }

  STDMETHODIMP Run(REFERENCE_TIME start) override {
    RETURN_IF_FAILED(TransformFilter::Run(start));  // First, because it may go through Pause.
    manager_->OnFilterRunStateChanged(index_, /*paused=*/false);
    return S_OK;
  }

  HRESULT CheckInputType(const MediaType& input) override {
    return OutputFormatFor(input) ? S_OK : E_FAIL;
  }

  HRESULT CheckTransform(const MediaType& input, const MediaType& output) override {
    const std::optional<PcmFormat> format = OutputFormatFor(input);
    const bool fits =
        format && output.majortype == MEDIATYPE_Audio &&
        (output.subtype == MEDIASUBTYPE_PCM || output.subtype == GUID_NULL) &&
        (output.formattype == GUID_NULL || PcmFormat::FromMediaType(output) == format);
    return fits ? S_OK : S_FALSE;
  }

  HRESULT GetMediaType(int index, MediaType* output) override {
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return VFW_S_NO_MORE_ITEMS;
    *output = OutputTypeFor(input().media_type(), format_);
    return S_OK;
  }

  HRESULT SetMediaType(PIN_DIRECTION direction, const MediaType& type) override {
    if (direction != PINDIR_INPUT) return S_OK;
    const std::optional<PcmFormat> format = OutputFormatFor(type);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    format_ = *format;
    manager_->SetFormat(index_, format_);
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const int frames = std::max(format_.sample_rate / kBuffersPerSecond, 1);
    return base_classes_port::RequestBuffers(allocator, request, kBufferCount,
                                             frames * format_.frame_bytes());
  }

  HRESULT BreakConnect(PIN_DIRECTION /*direction*/) override {
    manager_->SetRendererStats(index_, nullptr);
    return S_OK;
  }

  HRESULT StartStreaming() override {
    PIN_INFO peer = {};
    if (const ComPtr<IPin> pin = output().peer()) pin->QueryPinInfo(&peer);
    ComPtr<IAMAudioRendererStats> stats;
    if (const auto renderer = ComPtr<IBaseFilter>::Adopt(peer.pFilter))
      renderer->QueryInterface(IID_IAMAudioRendererStats, stats.PutVoid());
    manager_->SetRendererStats(index_, stats.get());
    return S_OK;
  }

  // Not at BeginFlush: a Receive may still be processing the blocks of an old sample then, and
  // they would count as sound after the reset. EndFlush runs once that Receive has returned.
  HRESULT EndFlush() override {
    manager_->Flush(index_);
    return TransformFilter::EndFlush();
  }

  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    base_time_ = 0;
    frames_ = 0;
    discontinuity_ = false;
    manager_->OnNewSegment(index_, start);
    return TransformFilter::NewSegment(start, stop, rate);
  }

  HRESULT Receive(IMediaSample* sample) override {
    if (!base_time_) base_time_ = StartTimeOf(sample).value_or(0);
    if (!discontinuity_ && sample->IsDiscontinuity() == S_OK) {
      discontinuity_ = true;
      frames_ = 0;
      base_time_ = StartTimeOf(sample).value_or(*base_time_);
    }
    std::span<const std::byte> pcm = ToIntegerPcm(SampleData(sample));
    DropBeforeSegmentStart(pcm);
    while (std::ssize(pcm) >= format_.frame_bytes()) {
      if (input().IsFlushing()) return S_FALSE;  // The rest of the sample is to be dropped.
      const HRESULT result = DeliverBlock(pcm);
      if (result != S_OK) return result;
    }
    return S_OK;
  }

 private:
  std::span<const std::byte> ToIntegerPcm(std::span<const std::byte> data) {
    if (!IsFloat(input().media_type())) return data;
    converted_.resize(data.size() / sizeof(float));
    ConvertSamples(SampleFormat::kF32, data.data(), SampleFormat::kS16, converted_.data(),
                   converted_.size());
    return std::as_bytes(std::span(converted_));
  }

  // A decoder or a splitter that cannot start at the segment's start sends what leads up to it
  // too; it is not played, and the sound goes on from the very frame where the segment starts.
  void DropBeforeSegmentStart(std::span<const std::byte>& pcm) {
    const REFERENCE_TIME start = StreamTime();
    if (start >= 0) return;
    const int64_t before = format_.FramesIn(-start);
    const size_t frames = std::min<size_t>(before, pcm.size() / format_.frame_bytes());
    pcm = pcm.subspan(frames * format_.frame_bytes());
    frames_ += frames;
    if (std::cmp_equal(frames, before)) {  // The next frame is the first of the segment.
      base_time_ = 0;
      frames_ = 0;
    }
  }

  // Takes one block from the front of `pcm`.
  HRESULT DeliverBlock(std::span<const std::byte>& pcm) {
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(output().GetDeliveryBuffer(&sample));
    const std::span<std::byte> buffer = SampleBuffer(sample.get());

    // Half the buffer stays free for a processor that lengthens the block.
    const size_t frame_bytes = format_.frame_bytes();
    const size_t room = (buffer.size() / 2 + frame_bytes - 1) / frame_bytes;
    const size_t frames = std::min(room, pcm.size() / frame_bytes);
    size_t length = frames * frame_bytes;
    if (length == 0 || length > buffer.size()) return VFW_E_BUFFER_OVERFLOW;
    std::ranges::copy(pcm.first(length), buffer.begin());
    pcm = pcm.subspan(length);

    REFERENCE_TIME start = StreamTime();
    if (start + format_.Duration(frames) <= 0) {  // Before the segment's start.
      frames_ += frames;
      return S_OK;
    }
    length = manager_->ProcessSample(index_, buffer, length, start, HeardAt(start));
    if (length == 0) return S_OK;
    frames_ += length / frame_bytes;
    REFERENCE_TIME stop = StreamTime();

    sample->SetTime(&start, &stop);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetDiscontinuity(std::exchange(discontinuity_, false));
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(length);
    return output().Deliver(sample.get());
  }

  REFERENCE_TIME StreamTime() const { return *base_time_ + format_.Duration(frames_); }

  // When the renderer plays the sound of stream time `start`, on base::NowInTicks' time line; 0
  // while that is not known, before the graph runs.
  int64_t HeardAt(REFERENCE_TIME start) const {
    const ComPtr<IReferenceClock> graph_clock = clock();
    REFERENCE_TIME now = 0;
    if (state() != State_Running || !graph_clock || FAILED(graph_clock->GetTime(&now))) return 0;
    return base::NowInTicks() + start - (now - start_time());
  }

  const std::shared_ptr<ASPManager> manager_;
  const int index_;
  PcmFormat format_;  // Of the output.

  std::optional<REFERENCE_TIME> base_time_;
  int64_t frames_ = 0;          // Since `base_time_`.
  bool discontinuity_ = false;  // For the next block that is delivered.
  std::vector<int16_t> converted_;
};

}  // namespace

ComPtr<IBaseFilter> CreateAudioSignalProcessingFilter(std::shared_ptr<ASPManager> manager) {
  return MakeCom<AudioSignalProcessingFilter>(std::move(manager));
}

}  // namespace tarvo
