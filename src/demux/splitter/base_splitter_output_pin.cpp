/*
 * Delivers one track downstream on the pin's own thread. Posted packets become tasks that check
 * their run's cancel flag, copy the data into a sample from the allocator, wait if the coordinator
 * asks for it and pass the sample on. Buffers start at the size the media type names and grow when
 * a packet does not fit. A failed or faulting delivery cancels the flag that the reading thread
 * and the other pins share, which ends the run for all of them.
 */
#include "demux/splitter/base_splitter_output_pin.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>
#include <utility>

#include "base/hresult.h"
#include "base/scope_exit.h"
#include "demux/splitter/base_splitter.h"
#include "filter_base/sample_data.h"
#include "runtime/abandoned_graphs.h"

namespace tarvo {
namespace {

constexpr long kBufferCount = 4;

}  // namespace

BaseSplitterOutputPin::BaseSplitterOutputPin(BaseSplitter* splitter,
                                             std::vector<MediaType> media_types, std::string name,
                                             int32_t track_number)
    : Extends(splitter),
      splitter_(splitter),
      media_types_(std::move(media_types)),
      track_number_(track_number),
      thread_(std::move(name)) {}

// The common body of the IGetAudioInfo getters. The field may be a member pointer or a function,
// as std::invoke takes both. Without a connection, or with a type that holds no wave format, the
// result is E_FAIL.
template <typename Value, typename Field>
HRESULT BaseSplitterOutputPin::ReadWaveFormat(Value* out, Field field) {
  if (!out) return E_POINTER;
  MediaType type;
  if (FAILED(ConnectionMediaType(type.Receive()))) return E_FAIL;
  const std::optional<WAVEFORMATEX> format = AudioFormatOf(type);
  if (!format) return E_FAIL;
  *out = static_cast<Value>(std::invoke(field, *format));
  return S_OK;
}

STDMETHODIMP BaseSplitterOutputPin::GetBitrate(int32_t* bits_per_second) {
  return ReadWaveFormat(bits_per_second, [](const WAVEFORMATEX& format) {
    // Widened before multiplying: 600,000,000 bytes per second are 4,800,000,000 bits, too many
    // for 32 bits, and are reported as INT32_MAX.
    return std::min<int64_t>(int64_t{format.nAvgBytesPerSec} * 8, INT32_MAX);
  });
}

STDMETHODIMP BaseSplitterOutputPin::GetChannels(uint16_t* channels) {
  return ReadWaveFormat(channels, &WAVEFORMATEX::nChannels);
}

STDMETHODIMP BaseSplitterOutputPin::GetFormatTag(uint16_t* format_tag) {
  return ReadWaveFormat(format_tag, &WAVEFORMATEX::wFormatTag);
}

STDMETHODIMP BaseSplitterOutputPin::GetSampleRate(int32_t* sample_rate) {
  return ReadWaveFormat(sample_rate, &WAVEFORMATEX::nSamplesPerSec);
}

STDMETHODIMP BaseSplitterOutputPin::GetBitsPerSample(uint16_t* bits_per_sample) {
  return ReadWaveFormat(bits_per_sample, &WAVEFORMATEX::wBitsPerSample);
}

HRESULT BaseSplitterOutputPin::CheckMediaType(const MediaType& type) {
  return std::ranges::count(media_types_, type) > 0 ? S_OK : E_INVALIDARG;
}

HRESULT BaseSplitterOutputPin::GetMediaType(int index, MediaType* type) {
  if (index < 0) return E_INVALIDARG;
  // This is a success code, so a caller has to compare with S_OK to find the end of the list.
  if (index >= std::ssize(media_types_)) return VFW_S_NO_MORE_ITEMS;
  *type = media_types_[index];
  return S_OK;
}

HRESULT BaseSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator,
                                                ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  request->cBuffers = request->cbBuffer = 0;  // The track decides these, not the peer.
  // A type of variable sample size may state 0, and a buffer needs at least one byte.
  // DeliverPacket enlarges the buffers once it sees a real packet.
  return base_classes_port::RequestBuffers(allocator, request, kBufferCount,
                                           std::max<long>(media_type().lSampleSize, 1));
}

HRESULT BaseSplitterOutputPin::Active() {
  RETURN_IF_FAILED(BaseOutputPin::Active());
  return thread_.Start() ? S_OK : E_OUTOFMEMORY;
}

HRESULT BaseSplitterOutputPin::Inactive() {
  // Before the base decommits the allocator, so that no delivery is using it by then.
  thread_.Stop();
  return BaseOutputPin::Inactive();
}

HRESULT BaseSplitterOutputPin::DeliverBeginFlush() {
  base::AutoLock lock(flush_lock_);
  return BaseOutputPin::DeliverBeginFlush();
}

HRESULT BaseSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                 double rate) {
  BaseOutputPin::DeliverNewSegment(start, stop, rate);
  // Makes the first sample of the new segment a discontinuity, whatever its packet says.
  discontinuity_sent_ = false;
  return S_OK;
}

void BaseSplitterOutputPin::Post(MediaPacketPtr packet, const RunFlag& run) {
  if (!thread_.IsRunning()) return;
  // Counted before the task is posted, or the delivery thread could report the packet dequeued
  // first.
  splitter_->coordinator().OnQueued(track_number_, packet->stop);
  thread_.PostTask([this, packet = std::move(packet), run] {
    // Runs for cancelled and failed packets too; otherwise they would count as queued for good and
    // hold up the reading.
    const base::ScopeExit dequeue([this] { splitter_->coordinator().OnDequeued(track_number_); });
    if (!run->cancelled()) {
      EndRunOnFailure(DeliverGuarded([&] { return DeliverPacket(packet, run); }), *run);
    }
  });
}

void BaseSplitterOutputPin::PostEndOfStream(const RunFlag& run) {
  thread_.PostTask([this, run] {
    if (!run->cancelled())
      EndRunOnFailure(DeliverGuarded([&] { return DeliverEndOfStream(); }), *run);
  });
}

HRESULT BaseSplitterOutputPin::DeliverGuarded(const std::function<HRESULT()>& deliver) {
  HRESULT result = E_FAIL;
  switch (RunGuardedWithOutcome([&] { result = deliver(); })) {
    case GuardedOutcome::kRan:
      return result;
    case GuardedOutcome::kAbandoned:
      // Downstream code of another module faulted, and may hold its locks: nothing may wait on
      // this graph any more.
      AbandonGraph(splitter_->graph());
      return kDeliveryFaulted;
    case GuardedOutcome::kFailed:
      return kDeliveryFaulted;
  }
  return kDeliveryFaulted;
}

void BaseSplitterOutputPin::DrainQueue() {
  thread_.RunTaskAndWait([this] { OnFlushQueue(); });
}

HRESULT BaseSplitterOutputPin::DeliverPacket(MediaPacketPtr packet, const RunFlag& run) {
  // An empty packet is no failure: it is left out and the run goes on.
  if (run->cancelled() || packet->data.empty()) return S_OK;

  ComPtr<IMediaSample> sample;
  RETURN_IF_FAILED(GetDeliveryBuffer(&sample));
  if (SampleBuffer(sample.get()).size() < packet->data.size()) {
    // Given back first, because the allocator cannot be resized while one of its buffers is out.
    sample.reset();
    RETURN_IF_FAILED(GrowAllocator(packet->data.size(), *run));
    RETURN_IF_FAILED(GetDeliveryBuffer(&sample));
  }
  RETURN_IF_FAILED(FillSample(sample.get(), *packet));

  const auto delay = splitter_->coordinator().Update(track_number_, packet->stop);
  if (delay.count() > 0) Sleep(static_cast<DWORD>(delay.count()));
  // Ahead of Deliver, which may block for long in a renderer. The matching end was moved when the
  // packet was queued.
  if (track_number_ == BaseSplitter::kReferenceTrack) splitter_->UpdateBufferedStart(packet->stop);
  return Deliver(sample.get());
}

HRESULT BaseSplitterOutputPin::FillSample(IMediaSample* sample, const MediaPacket& packet) {
  REFERENCE_TIME start = packet.start;
  REFERENCE_TIME stop = packet.stop;
  // True for one sample after each DeliverNewSegment.
  const bool first_of_segment = !std::exchange(discontinuity_sent_, true);
  RETURN_IF_FAILED(SetSampleData(sample, packet.data));
  RETURN_IF_FAILED(sample->SetTime(&start, &stop));
  // Samples are reused, and null clears a media time left from earlier use.
  RETURN_IF_FAILED(sample->SetMediaTime(nullptr, nullptr));
  RETURN_IF_FAILED(sample->SetDiscontinuity(packet.discontinuity || first_of_segment));
  RETURN_IF_FAILED(sample->SetSyncPoint(packet.sync_point));
  // Times count from the start position, so a negative one lies before the point that was sought:
  // needed for decoding, not for showing.
  return sample->SetPreroll(packet.start < 0);
}

HRESULT BaseSplitterOutputPin::GrowAllocator(size_t packet_size, const CancelFlag& run) {
  // Keeps the size below within a long: the largest packet let through has 1,431,655,764 bytes,
  // and with half as much again that makes 2,147,483,646, one less than LONG_MAX.
  if (packet_size > LONG_MAX / 3 * 2) return E_OUTOFMEMORY;
  const ComPtr<IMemAllocator> buffers = allocator();
  ALLOCATOR_PROPERTIES wanted = {};
  ALLOCATOR_PROPERTIES granted = {};
  RETURN_IF_FAILED(buffers->GetProperties(&wanted));
  // Half as much again, so that slightly larger packets do not each cause another round: 100,000
  // bytes ask for 150,000.
  wanted.cbBuffer = static_cast<long>(packet_size + packet_size / 2);

  // An allocator accepts new properties only while decommitted and with all its buffers returned.
  RETURN_IF_FAILED(buffers->Decommit());
  HRESULT result = buffers->SetProperties(&wanted, &granted);
  if (FAILED(result)) {
    // Buffers are still held downstream. A flush brings them back, at the cost of what they hold.
    base::AutoLock lock(flush_lock_);
    // A seek cancels the run before it begins its flush. Under the lock, either the cancellation
    // is seen here, or this pair of calls is finished before the seek's flush starts.
    if (!run.cancelled()) {
      BaseOutputPin::DeliverBeginFlush();
      BaseOutputPin::DeliverEndFlush();
      result = buffers->SetProperties(&wanted, &granted);
    }
  }
  // Whatever the result, the next run needs a working allocator.
  const HRESULT committed = buffers->Commit();
  // A failure to resize outweighs the outcome of the commit.
  return FAILED(result) ? result : committed;
}

void BaseSplitterOutputPin::EndRunOnFailure(HRESULT result, CancelFlag& run) {
  // The run is cancelled for the two results below as well; they are only kept from the graph.
  if (SUCCEEDED(result) || !run.Cancel()) return;
  // A graph stops from its renderers upwards, so these two are no news.
  if (result == VFW_E_WRONG_STATE || result == VFW_E_NOT_COMMITTED) return;
  // No end of stream will follow; this is how someone who waits for it finds out.
  splitter_->NotifyEvent(EC_STREAM_ERROR_STOPPED, result);
}

}  // namespace tarvo
