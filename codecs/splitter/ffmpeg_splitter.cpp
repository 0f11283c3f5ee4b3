#include "codecs/splitter/ffmpeg_splitter.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/hresult.h"
#include "base/lock.h"
#include "codecs/media_types.h"
#include "codecs/module.h"
#include "codecs/native_thread.h"
#include "codecs/splitter/byte_source.h"
#include "core/media_time.h"
#include "filter_base/base_filter.h"
#include "filter_base/base_output_pin.h"
#include "filter_base/base_pin.h"
#include "filter_base/get_audio_info.h"
#include "filter_base/media_seeking.h"
#include "filter_base/sample_data.h"

namespace tarvo::codecs {
namespace {

using base_classes_port::BaseFilter;
using base_classes_port::BaseOutputPin;
using base_classes_port::BasePin;

constexpr long kBufferCount = 32;
constexpr long kMinBufferSize = 64 << 10;

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

class Splitter;

class InputPin final : public BasePin {
 public:
  explicit InputPin(Splitter* splitter);

  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  HRESULT CheckMediaType(const MediaType& type) override {
    return type.majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
  }
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;

 private:
  Splitter* const splitter_;
};

class OutputPin final : public Extends<BaseOutputPin, MediaSeeking> {
 public:
  explicit OutputPin(Splitter* splitter);
  ~OutputPin() override { StopReading(); }

  HRESULT CheckMediaType(const MediaType& type) override { return type == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int index, MediaType* type) override {
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return VFW_S_NO_MORE_ITEMS;
    *type = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const long size = std::max<long>(kMinBufferSize, buffer_size_);
    return base_classes_port::RequestBuffers(allocator, request, kBufferCount, size);
  }

  HRESULT Active() override {
    RETURN_IF_FAILED(BaseOutputPin::Active());
    StartReading();
    return S_OK;
  }
  HRESULT Inactive() override {
    stopping_ = true;
    const HRESULT result = BaseOutputPin::Inactive();  // Frees a reader waiting for a buffer.
    StopReading();
    return result;
  }

  void Set(MediaType type, int64_t duration, long buffer_size) {
    type_ = std::move(type);
    duration_ = duration;
    buffer_size_ = buffer_size;
    current_position_ = 0;
    stop_position_ = -1;
  }

 protected:
  void OnPositionsChanged(int64_t position, int64_t stop) override;

 private:
  void StartReading();
  void StopReading();
  void Read();

  Splitter* const splitter_;
  MediaType type_;
  long buffer_size_ = 0;
  base::Lock control_lock_;  // Serialises starts, stops and seeks.
  NativeThread reader_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> seek_pending_ = false;
};

class Splitter final : public Extends<BaseFilter, IGetAudioInfo>, ModuleObject {
 public:
  explicit Splitter(IUnknown* outer)
      : Extends<BaseFilter, IGetAudioInfo>(kSplitterClass, outer), input_(this), output_(this) {}

  int GetPinCount() override { return format_ ? 2 : 1; }
  BasePin* GetPin(int index) override {
    if (index == 0) return &input_;
    return index == 1 && format_ ? &output_ : nullptr;
  }

  STDMETHODIMP GetBitrate(int32_t* bits_per_second) override {
    return Answer(bits_per_second,
                  static_cast<int32_t>(std::clamp<int64_t>(BitRate(), 0, INT32_MAX)));
  }
  STDMETHODIMP GetChannels(uint16_t* channels) override {
    return Answer(channels,
                  static_cast<uint16_t>(Stream() ? Stream()->codecpar->ch_layout.nb_channels : 0));
  }
  STDMETHODIMP GetFormatTag(uint16_t* tag) override {
    const WAVEFORMATEX* format = output_.media_type().wave_format();
    return Answer(tag, format ? format->wFormatTag : uint16_t{0});
  }
  STDMETHODIMP GetSampleRate(int32_t* rate) override {
    return Answer(rate, Stream() ? Stream()->codecpar->sample_rate : 0);
  }
  STDMETHODIMP GetBitsPerSample(uint16_t* bits) override {
    if (!Stream()) return Answer(bits, uint16_t{0});
    const AVCodecParameters& stream = *Stream()->codecpar;
    const int depth =
        stream.bits_per_raw_sample > 0 ? stream.bits_per_raw_sample : stream.bits_per_coded_sample;
    return Answer(bits, static_cast<uint16_t>(depth > 0 ? depth : 16));
  }

  HRESULT Open(IAsyncReader* reader) {
    FormatContextPtr format = OpenContainer(MakeReaderSource(reader), false);
    if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    std::optional<MediaType> type = MediaTypeOf(*format->streams[index]->codecpar);
    if (!type) return VFW_E_TYPE_NOT_ACCEPTED;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    }
    const int64_t duration =
        format->duration > 0 ? format->duration * (kUnitsPerSecond / AV_TIME_BASE) : 0;
    const AVCodecParameters& stream = *format->streams[index]->codecpar;
    const long buffer_size = std::clamp<long>(
        std::max<int64_t>(stream.bit_rate, format->bit_rate) / 8, kMinBufferSize, 4 << 20);
    // A stream that fails before its first packet is not playable; its header alone proved only
    // that the format is known. The packet read here is the first one delivered.
    PacketPtr first(av_packet_alloc());
    if (!first) return E_OUTOFMEMORY;
    for (;;) {
      if (av_read_frame(format.get(), first.get()) < 0) {
        if (format->pb->error < 0) return VFW_E_TYPE_NOT_ACCEPTED;
        first.reset();  // The container holds no packet: an empty stream that ends at once.
        break;
      }
      if (first->stream_index == index && first->size > 0) break;
      av_packet_unref(first.get());
    }
    output_.Set(std::move(*type), duration, buffer_size);
    first_packet_ = std::move(first);
    reader_ = reader;
    stream_index_ = index;
    format_ = std::move(format);
    IncrementPinVersion();
    return S_OK;
  }

  void Close() {
    if (output_.IsConnected()) {
      ComPtr<IPin> peer = output_.peer();
      peer->Disconnect();
      output_.Disconnect();
    }
    first_packet_.reset();
    format_.reset();
    reader_ = nullptr;
    IncrementPinVersion();
  }

  AVFormatContext* format() const { return format_.get(); }
  int stream_index() const { return stream_index_; }
  IAsyncReader* reader() const { return reader_.get(); }
  OutputPin& output() { return output_; }
  // The packet that the open read, until the first run takes it; null after any seek.
  PacketPtr TakeFirstPacket() { return std::move(first_packet_); }

 private:
  template <typename T>
  static HRESULT Answer(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  AVStream* Stream() const { return format_ ? format_->streams[stream_index_] : nullptr; }
  int64_t BitRate() const {
    if (!Stream()) return 0;
    return Stream()->codecpar->bit_rate > 0 ? Stream()->codecpar->bit_rate : format_->bit_rate;
  }

  InputPin input_;
  OutputPin output_;
  ComPtr<IAsyncReader> reader_;
  FormatContextPtr format_;
  PacketPtr first_packet_;
  int stream_index_ = -1;
};

InputPin::InputPin(Splitter* splitter) : BasePin(splitter, PINDIR_INPUT), splitter_(splitter) {}

HRESULT InputPin::CheckConnect(IPin* peer) {
  RETURN_IF_FAILED(BasePin::CheckConnect(peer));
  return base::Query<IAsyncReader>(peer) ? S_OK : E_NOINTERFACE;
}

HRESULT InputPin::CompleteConnect(IPin* peer) {
  RETURN_IF_FAILED(BasePin::CompleteConnect(peer));
  return splitter_->Open(base::Query<IAsyncReader>(peer).get());
}

HRESULT InputPin::BreakConnect() {
  splitter_->Close();
  return BasePin::BreakConnect();
}

OutputPin::OutputPin(Splitter* splitter)
    : Extends<BaseOutputPin, MediaSeeking>(splitter), splitter_(splitter) {}

void OutputPin::StartReading() {
  base::AutoLock hold(control_lock_);
  if (reader_.joinable() || !IsConnected()) return;
  stopping_ = false;
  reader_.Start([this] { Read(); });
}

void OutputPin::StopReading() {
  base::AutoLock hold(control_lock_);
  if (!reader_.joinable()) return;
  stopping_ = true;
  IAsyncReader* upstream = splitter_->reader();
  // A read of a source that is still downloading waits for its data; this ends the wait.
  if (upstream) upstream->BeginFlush();
  reader_.Join();
  if (upstream) upstream->EndFlush();
}

void OutputPin::OnPositionsChanged(int64_t position, int64_t stop) {
  base::AutoLock hold(control_lock_);
  const bool running = reader_.joinable();
  if (running) {
    stopping_ = true;
    DeliverBeginFlush();
    IAsyncReader* upstream = splitter_->reader();
    if (upstream) upstream->BeginFlush();
    reader_.Join();
    if (upstream) upstream->EndFlush();
    DeliverEndFlush();
  }
  current_position_ = std::max<int64_t>(position, 0);
  stop_position_ = stop;
  seek_pending_ = true;
  if (running) {
    stopping_ = false;
    reader_.Start([this] { Read(); });
  }
}

void OutputPin::Read() {
  AVFormatContext* format = splitter_->format();
  const int index = splitter_->stream_index();
  if (!format) return;
  const AVRational time_base = format->streams[index]->time_base;
  const int64_t position = current_position_;
  // Until the first run, the container stands just past the packet that the open read: a seek to
  // the start is then no seek at all, which a stream that cannot seek needs.
  PacketPtr held = splitter_->TakeFirstPacket();
  const bool seek = seek_pending_.exchange(false);
  if (position > 0 || (seek && !held)) {
    held.reset();
    const int64_t target =
        av_rescale_q(position, {1, static_cast<int>(kUnitsPerSecond)}, time_base);
    avformat_seek_file(format, index, INT64_MIN, target, target, 0);
  }
  const int64_t stop = StopOrDuration();
  const bool bounded = stop_position_ >= 0;
  DeliverNewSegment(position, bounded ? stop : INT64_MAX, 1.0);

  PacketPtr packet(av_packet_alloc());
  bool discontinuity = true;
  int64_t next_time = 0;
  while (!stopping_ && packet) {
    const int read = held ? (av_packet_move_ref(packet.get(), held.get()), 0)
                          : av_read_frame(format, packet.get());
    held.reset();
    if (read < 0) {
      if (!stopping_) DeliverEndOfStream();
      return;
    }
    if (packet->stream_index != index || packet->size <= 0) {
      av_packet_unref(packet.get());
      continue;
    }
    int64_t start = next_time;
    if (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE) {
      const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      start = av_rescale_q(pts, time_base, {1, static_cast<int>(kUnitsPerSecond)}) - position;
    }
    const int64_t length =
        packet->duration > 0
            ? av_rescale_q(packet->duration, time_base, {1, static_cast<int>(kUnitsPerSecond)})
            : 0;
    int64_t end = start + length;
    next_time = end;
    if (bounded && AddTimes(start, position) >= stop) {
      av_packet_unref(packet.get());
      DeliverEndOfStream();
      return;
    }
    ComPtr<IMediaSample> sample;
    if (FAILED(GetDeliveryBuffer(&sample))) return;
    const std::span<const std::byte> data(reinterpret_cast<const std::byte*>(packet->data),
                                          static_cast<size_t>(packet->size));
    if (FAILED(SetSampleData(sample.get(), data))) {
      av_packet_unref(packet.get());
      continue;  // A packet larger than a buffer is not heard.
    }
    if (length > 0) {
      sample->SetTime(&start, &end);
    } else {
      sample->SetTime(&start, nullptr);
    }
    sample->SetDiscontinuity(std::exchange(discontinuity, false));
    sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    av_packet_unref(packet.get());
    // Some decoders answer S_FALSE for a packet that gave no sound yet; only a failure ends.
    if (FAILED(Deliver(sample.get()))) return;
  }
}

}  // namespace

HRESULT CreateSplitter(IUnknown* outer, REFIID iid, void** out) {
  return CreateAggregatable<Splitter>(outer, iid, out);
}

}  // namespace tarvo::codecs
