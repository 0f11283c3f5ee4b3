#include "codecs/splitter/ffmpeg_splitter.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/hresult.h"
#include "base/lock.h"
#include "codecs/fault_guard.h"
#include "codecs/media_types.h"
#include "codecs/module.h"
#include "codecs/native_thread.h"
#include "codecs/splitter/byte_source.h"
#include "codecs/test_faults.h"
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

constexpr long kAudioBufferCount = 32;
constexpr long kVideoBufferCount = 16;
constexpr long kMinBufferSize = 64 << 10;
constexpr long kMinVideoBufferSize = 1 << 20;
constexpr long kMaxBufferSize = 4 << 20;
// How a stream that a fault ended fails, as the kernel's splitters say it: the system's error 574,
// "an unhandled exception was encountered".
constexpr HRESULT kStreamFaulted = static_cast<HRESULT>(0x8007023E);

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

template <typename T>
HRESULT Answer(T* out, T value) {
  if (!out) return E_POINTER;
  *out = value;
  return S_OK;
}

bool IsMatroska(const AVFormatContext& format) {
  return std::string_view(format.iformat->name).find("matroska") != std::string_view::npos;
}

// The H.264 stream that the kernel's decoder takes from a Matroska file, or -1. Only Matroska:
// elsewhere the library has always offered the sound alone, and a host that plays such files
// without a video window relies on it.
int FindVideoStream(const AVFormatContext& format) {
  if (!IsMatroska(format)) return -1;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    if (VideoMediaTypeOf(*format.streams[i])) return static_cast<int>(i);
  }
  return -1;
}

// One stream of a container that was opened for it alone: a pin reads at the pace of its own
// downstream, which for pictures is that of the clock.
struct StreamReader {
  FormatContextPtr format;
  int index = -1;
  // The stream whose index a seek goes by: in a file with pictures, the cues point at those.
  int seek_index = -1;
  // The packet that the open read, until the first run takes it.
  PacketPtr first;
  ByteSource* source = nullptr;  // The format's.

  AVStream* stream() const { return format ? format->streams[index] : nullptr; }
};

// A live broadcast joined late stamps its packets with the time since the broadcast began, and
// some files start late too: played as stamped, they would wait for the clock to reach it. The
// earliest first stamp of the streams plays at 0; an early (negative) start already plays at once.
int64_t Origin(std::initializer_list<const StreamReader*> readers) {
  std::optional<int64_t> earliest;
  for (const StreamReader* reader : readers) {
    if (!reader->first) continue;
    const int64_t time =
        reader->first->pts != AV_NOPTS_VALUE ? reader->first->pts : reader->first->dts;
    if (time == AV_NOPTS_VALUE) continue;
    const int64_t units = av_rescale_q(time, reader->stream()->time_base, kUnits);
    earliest = std::min(earliest.value_or(units), units);
  }
  return std::max<int64_t>(earliest.value_or(0), 0);
}

// Opens the container once more for stream `index` and reads up to its first packet. A stream that
// fails before its first packet is not playable; its header alone proved only that the format is
// known.
HRESULT OpenStream(FormatContextPtr format, int index, int seek_index, StreamReader& reader) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    format->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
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
  ByteSource& source = SourceOf(*format);
  reader = {std::move(format), index, seek_index, std::move(first), &source};
  return S_OK;
}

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

// Where one stream leaves the splitter. A thread of the pin's own reads the stream's packets and
// delivers them while the pin is active. It answers the kernel's questions about the sound from
// the container, so that they have answers as soon as the pin is connected.
class OutputPin final : public Extends<BaseOutputPin, MediaSeeking, IGetAudioInfo> {
 public:
  explicit OutputPin(Splitter* splitter);
  ~OutputPin() override {
    JoinReader();
    Clear();
  }

  STDMETHODIMP GetBitrate(int32_t* bits_per_second) override;
  STDMETHODIMP GetChannels(uint16_t* channels) override;
  STDMETHODIMP GetFormatTag(uint16_t* tag) override;
  STDMETHODIMP GetSampleRate(int32_t* rate) override;
  STDMETHODIMP GetBitsPerSample(uint16_t* bits) override;

  HRESULT CheckMediaType(const MediaType& type) override { return type == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int index, MediaType* type) override {
    if (index < 0) return E_INVALIDARG;
    if (index > 0) return VFW_S_NO_MORE_ITEMS;
    *type = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    return base_classes_port::RequestBuffers(allocator, request, buffer_count_, buffer_size_);
  }

  HRESULT Active() override;
  HRESULT Inactive() override;

  // Takes the stream of a newly opened container.
  void Set(StreamReader reader, MediaType type, int64_t duration) {
    const AVCodecParameters& stream = *reader.stream()->codecpar;
    const bool video = stream.codec_type == AVMEDIA_TYPE_VIDEO;
    const int64_t rate = std::max<int64_t>(stream.bit_rate, reader.format->bit_rate);
    buffer_size_ = std::clamp<long>(static_cast<long>(std::min<int64_t>(rate / 8, kMaxBufferSize)),
                                    video ? kMinVideoBufferSize : kMinBufferSize, kMaxBufferSize);
    buffer_count_ = video ? kVideoBufferCount : kAudioBufferCount;
    Clear();
    reader_ = std::move(reader);
    type_ = std::move(type);
    duration_ = duration;
    current_position_ = 0;
    stop_position_ = -1;
    seek_pending_ = false;
  }
  // While the pin does not read.
  void Clear() {
    // A container that FFmpeg faulted in is not closed: what the fault left half done could make
    // it fault again, on the graph's thread. Its memory is given up, and what it read let go.
    if (abandoned_.exchange(false)) {
      reader_.source->Close();
      std::ignore = reader_.format.release();
    }
    reader_ = {};
    type_ = MediaType();
  }

  // These four run under the splitter's control lock.
  bool reading() const { return thread_.joinable(); }
  void StartReading();
  void BeginStopping() { stopping_ = true; }
  void JoinReader() { thread_.Join(); }
  // At a moment when the pin does not read.
  void Reposition(int64_t position, int64_t stop) {
    current_position_ = std::max<int64_t>(position, 0);
    stop_position_ = stop;
    seek_pending_ = true;
  }

 protected:
  void OnPositionsChanged(int64_t position, int64_t stop) override;

 private:
  const AVCodecParameters* Audio() const {
    const AVStream* stream = reader_.stream();
    return stream && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? stream->codecpar
                                                                        : nullptr;
  }
  void Read();
  // After a fault on the reader, which has been reported: the stream ends with an error. After one
  // in the container's own reading, the container is never read again.
  void EndOnFault(bool in_container);

  Splitter* const splitter_;
  StreamReader reader_;
  MediaType type_;
  long buffer_size_ = kMinBufferSize;
  long buffer_count_ = kAudioBufferCount;
  NativeThread thread_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> seek_pending_ = false;
  std::atomic<bool> abandoned_ = false;  // The container: see Clear.
};

class Splitter final : public BaseFilter, ModuleObject {
 public:
  explicit Splitter(IUnknown* outer) : BaseFilter(kSplitterClass, outer), input_(this) {}
  ~Splitter() override { outputs_.clear(); }

  int GetPinCount() override { return 1 + static_cast<int>(used_); }
  BasePin* GetPin(int index) override {
    if (index == 0) return &input_;
    return index > 0 && index <= static_cast<int>(used_) ? outputs_[index - 1].get() : nullptr;
  }

  // Every pin stops reading first: a pin that stops flushes the source, which would fail the
  // reads of the others.
  STDMETHODIMP Stop() override {
    {
      base::AutoLock hold(control_lock_);
      for (size_t i = 0; i < used_; ++i) outputs_[i]->BeginStopping();
    }
    return BaseFilter::Stop();
  }

  HRESULT Open(IAsyncReader* reader);
  void Close();
  // The time of the first packet, in 100 ns, which the pins deliver at 0.
  int64_t origin() const { return origin_; }

  // A seek through any pin moves them all.
  void Seek(int64_t position, int64_t stop);
  void StartReading(OutputPin& pin) {
    base::AutoLock hold(control_lock_);
    if (!pin.reading() && pin.IsConnected()) pin.StartReading();
  }
  void StopReading(OutputPin& pin) {
    base::AutoLock hold(control_lock_);
    if (!pin.reading()) return;
    pin.BeginStopping();
    WhileFlushing([&] { pin.JoinReader(); });
  }

 private:
  // A read of a source that is still downloading waits for its data; a flush ends the wait.
  template <typename Body>
  void WhileFlushing(Body body) {
    if (reader_) reader_->BeginFlush();
    body();
    if (reader_) reader_->EndFlush();
  }

  OutputPin& AddOutput() {
    if (used_ == outputs_.size()) outputs_.push_back(std::make_unique<OutputPin>(this));
    return *outputs_[used_++];
  }

  InputPin input_;
  base::Lock control_lock_;  // Serialises the starts, stops and seeks of the pins' readers.
  // Kept to the filter's end, since a pin's reference keeps the filter alive, not the pin: a
  // later connection reuses them.
  std::vector<std::unique_ptr<OutputPin>> outputs_;
  size_t used_ = 0;
  ComPtr<IAsyncReader> reader_;
  int64_t origin_ = 0;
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

HRESULT Splitter::Open(IAsyncReader* reader) {
  FormatContextPtr format = OpenContainer(MakeReaderSource(reader), false);
  if (!format) return VFW_E_TYPE_NOT_ACCEPTED;
  const int audio = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  std::optional<MediaType> audio_type;
  if (audio >= 0) audio_type = MediaTypeOf(*format->streams[audio]->codecpar);
  const int video = FindVideoStream(*format);
  if (!audio_type && video < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  const int seek_index = video >= 0 ? video : audio;

  StreamReader sound;
  StreamReader pictures;
  if (video >= 0) {
    // The pictures get a container of their own; the sound takes the one opened here.
    FormatContextPtr again = OpenContainer(MakeReaderSource(reader), false);
    if (!again || static_cast<int>(again->nb_streams) <= video) return VFW_E_TYPE_NOT_ACCEPTED;
    if (audio_type) {
      RETURN_IF_FAILED(OpenStream(std::move(format), audio, seek_index, sound));
    }
    RETURN_IF_FAILED(OpenStream(std::move(again), video, seek_index, pictures));
  } else {
    RETURN_IF_FAILED(OpenStream(std::move(format), audio, seek_index, sound));
  }

  used_ = 0;
  origin_ = Origin({&sound, &pictures});
  // The first stamp plays at 0, and the position runs from there to the end.
  const int64_t length = LengthFrom(*(audio_type ? sound : pictures).format, origin_);
  if (audio_type) AddOutput().Set(std::move(sound), std::move(*audio_type), length);
  if (video >= 0) {
    MediaType video_type = *VideoMediaTypeOf(*pictures.stream());
    AddOutput().Set(std::move(pictures), std::move(video_type), length);
  }
  reader_ = reader;
  IncrementPinVersion();
  return S_OK;
}

void Splitter::Close() {
  for (size_t i = 0; i < used_; ++i) {
    OutputPin& pin = *outputs_[i];
    if (pin.IsConnected()) {
      ComPtr<IPin> peer = pin.peer();
      peer->Disconnect();
      pin.Disconnect();
    }
    pin.Clear();
  }
  used_ = 0;
  reader_ = nullptr;
  IncrementPinVersion();
}

void Splitter::Seek(int64_t position, int64_t stop) {
  base::AutoLock hold(control_lock_);
  std::vector<OutputPin*> running;
  for (size_t i = 0; i < used_; ++i) {
    if (outputs_[i]->reading()) running.push_back(outputs_[i].get());
  }
  for (OutputPin* pin : running) {
    pin->BeginStopping();
    pin->DeliverBeginFlush();
  }
  if (!running.empty()) {
    WhileFlushing([&] {
      for (OutputPin* pin : running) pin->JoinReader();
    });
  }
  for (OutputPin* pin : running) pin->DeliverEndFlush();
  for (size_t i = 0; i < used_; ++i) outputs_[i]->Reposition(position, stop);
  for (OutputPin* pin : running) pin->StartReading();
}

OutputPin::OutputPin(Splitter* splitter)
    : Extends<BaseOutputPin, MediaSeeking, IGetAudioInfo>(splitter), splitter_(splitter) {}

STDMETHODIMP OutputPin::GetBitrate(int32_t* bits_per_second) {
  const AVCodecParameters* audio = Audio();
  if (!audio) return bits_per_second ? E_FAIL : E_POINTER;
  const int64_t rate = audio->bit_rate > 0 ? audio->bit_rate : reader_.format->bit_rate;
  return Answer(bits_per_second, static_cast<int32_t>(std::clamp<int64_t>(rate, 0, INT32_MAX)));
}

STDMETHODIMP OutputPin::GetChannels(uint16_t* channels) {
  const AVCodecParameters* audio = Audio();
  if (!audio) return channels ? E_FAIL : E_POINTER;
  return Answer(channels, static_cast<uint16_t>(audio->ch_layout.nb_channels));
}

STDMETHODIMP OutputPin::GetFormatTag(uint16_t* tag) {
  if (!Audio()) return tag ? E_FAIL : E_POINTER;
  const std::optional<WAVEFORMATEX> format = AudioFormatOf(type_);
  return Answer(tag, format ? format->wFormatTag : uint16_t{0});
}

STDMETHODIMP OutputPin::GetSampleRate(int32_t* rate) {
  const AVCodecParameters* audio = Audio();
  if (!audio) return rate ? E_FAIL : E_POINTER;
  return Answer(rate, static_cast<int32_t>(audio->sample_rate));
}

STDMETHODIMP OutputPin::GetBitsPerSample(uint16_t* bits) {
  const AVCodecParameters* audio = Audio();
  if (!audio) return bits ? E_FAIL : E_POINTER;
  return Answer(bits, static_cast<uint16_t>(SourceBitsPerSample(*audio)));
}

HRESULT OutputPin::Active() {
  RETURN_IF_FAILED(BaseOutputPin::Active());
  splitter_->StartReading(*this);
  return S_OK;
}

HRESULT OutputPin::Inactive() {
  stopping_ = true;
  const HRESULT result = BaseOutputPin::Inactive();  // Frees a reader waiting for a buffer.
  splitter_->StopReading(*this);
  return result;
}

void OutputPin::StartReading() {
  stopping_ = false;
  thread_.Start([this] { Read(); });
}

void OutputPin::OnPositionsChanged(int64_t position, int64_t stop) {
  splitter_->Seek(position, stop);
}

void OutputPin::EndOnFault(bool in_container) {
  if (in_container) abandoned_ = true;
  // No end of stream follows; the graph hears how the stream ended.
  splitter_->NotifyEvent(EC_STREAM_ERROR_STOPPED, kStreamFaulted);
}

// FFmpeg's calls run under the kernel's fault guard without the graph: they hold nothing that the
// graph waits for. A delivery is guarded with the graph, for the decoder downstream may fault while
// it holds its streaming lock.
void OutputPin::Read() {
  AVFormatContext* format = reader_.format.get();
  if (!format || abandoned_) return;
  const int index = reader_.index;
  const AVRational time_base = format->streams[index]->time_base;
  const int64_t origin = splitter_->origin();
  const int64_t position = current_position_;
  // A flush that stopped the last run may have failed a read.
  format->pb->error = 0;
  format->pb->eof_reached = 0;
  // Until the first run, the container stands just past the packet that the open read: a seek to
  // the start is then no seek at all, which a stream that cannot seek needs.
  PacketPtr held = std::move(reader_.first);
  const bool seek = seek_pending_.exchange(false);
  if (position > 0 || (seek && !held)) {
    held.reset();
    const int seek_index = reader_.seek_index;
    const int64_t target =
        av_rescale_q(position + origin, kUnits, format->streams[seek_index]->time_base);
    const bool sought = RunWithFaultGuard(nullptr, [&] {
      if (avformat_seek_file(format, seek_index, INT64_MIN, target, target, 0) < 0 &&
          seek_index != index) {
        const int64_t own = av_rescale_q(position + origin, kUnits, time_base);
        avformat_seek_file(format, index, INT64_MIN, own, own, 0);
      }
    });
    if (!sought) return EndOnFault(true);
  }
  const int64_t stop = StopOrDuration();
  const bool bounded = stop_position_ >= 0;
  DeliverNewSegment(position, bounded ? stop : INT64_MAX, 1.0);

  PacketPtr packet(av_packet_alloc());
  bool discontinuity = true;
  int64_t next_time = 0;
  while (!stopping_ && packet) {
    int read = 0;
    if (held) {
      av_packet_move_ref(packet.get(), held.get());
      held.reset();
    } else if (!RunWithFaultGuard(nullptr, [&] {
                 read = av_read_frame(ForTestFault(format, L"read"), packet.get());
               })) {
      return EndOnFault(true);
    }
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
      start = av_rescale_q(pts, time_base, kUnits) - origin - position;
    }
    const int64_t length =
        packet->duration > 0 ? av_rescale_q(packet->duration, time_base, kUnits) : 0;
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
    HRESULT delivered = E_FAIL;
    if (!RunWithFaultGuard(splitter_->graph(), [&] { delivered = Deliver(sample.get()); })) {
      return EndOnFault(false);
    }
    // Some decoders answer S_FALSE for a packet that gave no sound yet; only a failure ends.
    if (FAILED(delivered)) return;
  }
}

}  // namespace

HRESULT CreateSplitter(IUnknown* outer, REFIID iid, void** out) {
  return CreateAggregatable<Splitter>(outer, iid, out);
}

}  // namespace tarvo::codecs
