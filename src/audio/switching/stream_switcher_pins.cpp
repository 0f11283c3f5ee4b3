/*
 * Carries samples from two inputs to one output. Both streaming threads come through Receive: the
 * waiting input's is paced by WaitUntilDue and its sample dropped, while the active one's takes
 * the delivery lock and hands its sample to DeliverAs, which passes it on or converts it. The
 * output publishes the end time of what it delivers; the waiting input paces itself by that time,
 * and a joining one is trimmed to it. Whatever may change the outcome of a wait has to signal the
 * input's event.
 */
#include "audio/switching/stream_switcher_pins.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/switching/simple_stream_switcher.h"
#include "base/hresult.h"
#include "core/media_time.h"
#include "filter_base/mem_allocator.h"
#include "filter_base/sample_data.h"

namespace tarvo {

SimpleStreamSwitcherInputPin::SimpleStreamSwitcherInputPin(SimpleStreamSwitcher* switcher)
    : BaseInputPin(switcher), switcher_(switcher) {}

STDMETHODIMP SimpleStreamSwitcherInputPin::Receive(IMediaSample* sample) {
  if (const HRESULT accepted = BaseInputPin::Receive(sample); accepted != S_OK) return accepted;
  // A new format is announced on the first sample that has it, so it is stored even if this sample
  // is then dropped; TrimBefore and DeliverAs rely on media_type() matching the data.
  if (const AM_MEDIA_TYPE* changed = sample_properties().pMediaType) {
    RETURN_IF_FAILED(SetMediaType(MediaType(*changed)));
  }
  if (!IsActive()) WaitUntilDue(sample);
  if (!IsActive()) return S_OK;  // Before the lock, which the active input may hold for long.

  base::AutoLock delivery(switcher_->delivery_lock_);
  // Tested again, because a switch or a flush may have come while this thread waited for the lock.
  if (!IsActive() || IsFlushing()) return S_OK;
  // Under the lock, the input before has given its last sample. What this one has of the time
  // before that end is dropped, up to the sample that reaches past it.
  if (joining_) {
    const std::optional<REFERENCE_TIME> end = switcher_->output_.delivered_end();
    // joining_ stays set when the whole sample is dropped, so the next one is trimmed too. Without
    // a known end the sample is taken whole.
    if (end && !TrimBefore(sample, *end)) return S_OK;
    joining_ = false;
  }
  if (std::exchange(discontinuity_, false)) sample->SetDiscontinuity(TRUE);
  const HRESULT result = switcher_->output_.DeliverAs(media_type(), sample);
  // A refusal that comes of a switch's flush must not end this stream.
  return IsActive() ? result : S_OK;
}

STDMETHODIMP SimpleStreamSwitcherInputPin::EndOfStream() {
  if (IsFlushing()) return S_OK;
  // Recorded while waiting too: Enable then takes its flushing path, and OnActivated delivers the
  // end.
  ended_ = true;
  if (!IsActive()) return S_OK;
  base::AutoLock delivery(switcher_->delivery_lock_);
  return IsActive() ? DeliverEndOnce() : S_OK;
}

STDMETHODIMP SimpleStreamSwitcherInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                      double rate) {
  RETURN_IF_FAILED(BaseInputPin::NewSegment(start, stop, rate));
  return IsActive() ? switcher_->output_.DeliverNewSegment(start, stop, rate) : S_OK;
}

STDMETHODIMP SimpleStreamSwitcherInputPin::BeginFlush() {
  RETURN_IF_FAILED(BaseInputPin::BeginFlush());
  // After the base class has marked the flush, so that WaitUntilDue, once awake, sees it and lets
  // the streaming thread go.
  Wake();
  joining_ = false;
  base::AutoLock switching(switcher_->switch_lock_);
  // Remembered for EndFlush: a switch between the two calls changes the active input, yet the
  // output must get an end for the flush it was sent.
  flush_forwarded_ = IsActive();
  if (flush_forwarded_) switcher_->output_.ForgetDeliveredEnd();
  return flush_forwarded_ ? switcher_->output_.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP SimpleStreamSwitcherInputPin::EndFlush() {
  base::AutoLock switching(switcher_->switch_lock_);
  ended_ = end_delivered_ = false;
  RETURN_IF_FAILED(BaseInputPin::EndFlush());
  return std::exchange(flush_forwarded_, false) ? switcher_->output_.DeliverEndFlush() : S_OK;
}

HRESULT SimpleStreamSwitcherInputPin::Active() {
  ended_ = end_delivered_ = false;
  return BaseInputPin::Active();
}

// Called by Enable once the output has been flushed. That flush also discarded an end delivered
// earlier, so the mark is cleared and the end can be sent again.
void SimpleStreamSwitcherInputPin::OnActivated() {
  discontinuity_ = true;
  Wake();
  end_delivered_ = false;
  // That end went unheard, and no other will come.
  if (ended_ && !IsFlushing() && !switcher_->IsStopped()) DeliverEndOnce();
}

void SimpleStreamSwitcherInputPin::OnJoined() {
  // Set before Enable makes this input active, so that its first delivery already finds it.
  joining_ = true;
  end_delivered_ = false;
}

// For example, 16-bit stereo at 48000 Hz, stamped 0 to 100000, holds 480 frames. With `from` at
// 40000, 192 frames or 768 bytes are cut, and the other 1152 bytes move to the front, stamped
// 40000 to 100000.
bool SimpleStreamSwitcherInputPin::TrimBefore(IMediaSample* sample, REFERENCE_TIME from) const {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const std::optional<RawAudioFormat> format = RawAudioFormat::Of(media_type());
  if (FAILED(sample->GetTime(&start, &stop)) || !format || start >= from) return true;
  if (stop <= from) return false;
  const std::span<std::byte> data = SampleData(sample);
  const int64_t frames = MulDiv64(from - start, format->sample_rate, kUnitsPerSecond);
  const size_t cut = std::min(static_cast<size_t>(frames) * format->frame_bytes(), data.size());
  // The stamps may claim more time than the data fills; then nothing is left, although `stop` lies
  // past `from`.
  if (cut == data.size()) return false;
  std::memmove(data.data(), data.data() + cut, data.size() - cut);
  sample->SetActualDataLength(static_cast<long>(data.size() - cut));
  // Within a frame of it: stamped so that the output's times run on without a seam.
  start = from;
  sample->SetTime(&start, &stop);
  return true;
}

HRESULT SimpleStreamSwitcherInputPin::DeliverEndOnce() {
  // The exchange lets one caller through until the mark is cleared, whether EndOfStream or
  // OnActivated gets here first.
  if (end_delivered_.exchange(true)) return S_OK;
  // The waiting input no longer waits for the output to go on.
  switcher_->output_.ForgetDeliveredEnd();
  for (SimpleStreamSwitcherInputPin& input : switcher_->inputs_) input.Wake();
  return switcher_->output_.DeliverEndOfStream();
}

// False for both inputs while a switch has active_ at null.
bool SimpleStreamSwitcherInputPin::IsActive() const { return switcher_->active_ == this; }

void SimpleStreamSwitcherInputPin::WaitUntilDue(IMediaSample* sample) {
  const ComPtr<IReferenceClock> clock = switcher_->clock();
  // Without a clock there is no pace to keep, and Receive drops the sample at once.
  if (!clock) return;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  sample->GetTime(&start, &stop);

  // Held until its end is due rather than its start, and until the output has gone past it too,
  // so that at a switch the sample held still covers what follows the output's last, and the
  // switch goes on from there.
  const REFERENCE_TIME end = stop > start ? stop : start;
  while (true) {
    wake_.Reset();  // Before the tests, so that no change slips between them and the wait.
    const FILTER_STATE state = switcher_->state();
    if (IsActive() || IsFlushing() || state == State_Stopped) return;
    if (state == State_Paused) {
      // The start time counts only while running; AfterStateChange wakes the input when that
      // begins.
      wake_.Wait();
      continue;
    }
    // Sample times count from the start of the run, the clock's do not.
    const REFERENCE_TIME due = AddTimes(switcher_->start_time(), end);
    REFERENCE_TIME now = 0;
    DWORD_PTR cookie = 0;
    if (FAILED(clock->GetTime(&now))) return;
    if (now >= due) {
      const std::optional<REFERENCE_TIME> output_end = switcher_->output_.delivered_end();
      // No known end, as after a flush or the end of the stream, means there is no output to wait
      // for.
      if (!output_end || *output_end >= end) return;
      wake_.Wait();  // Woken as the output goes on.
      continue;
    }
    // The clock signals the same event as Wake, so one wait covers the due time, a switch, a flush
    // and a state change.
    if (FAILED(clock->AdviseTime(due, 0, reinterpret_cast<HEVENT>(wake_.handle()), &cookie)))
      return;
    wake_.Wait();
    // Wake may have come first; a request left behind would signal the event later for nothing.
    clock->Unadvise(cookie);
  }
}

SimpleStreamSwitcherOutputPin::SimpleStreamSwitcherOutputPin(SimpleStreamSwitcher* switcher)
    : BaseOutputPin(switcher), switcher_(switcher) {}

STDMETHODIMP SimpleStreamSwitcherOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (!types) return E_POINTER;
  // Read once, as a switch may set it to null between the test and the use.
  const SimpleStreamSwitcherInputPin* active = switcher_->active_;
  const ComPtr<IPin> upstream = active ? active->peer() : nullptr;
  return upstream ? upstream->EnumMediaTypes(types) : VFW_E_NOT_CONNECTED;
}

HRESULT SimpleStreamSwitcherOutputPin::DecideAllocator(IMemInputPin* input,
                                                       IMemAllocator** allocator) {
  if (!input || !allocator) return E_POINTER;
  const SimpleStreamSwitcherInputPin* active = switcher_->active_;
  if (!active || !active->allocator()) return E_UNEXPECTED;
  RETURN_IF_FAILED(input->NotifyAllocator(active->allocator(), FALSE));
  // Both belong to the connection before. DeliverAs compares the converter's source format alone,
  // so an outdated target would go unnoticed.
  converter_.reset();
  conversion_buffers_.reset();
  return ComPtr<IMemAllocator>(active->allocator()).CopyTo(allocator);
}

std::optional<REFERENCE_TIME> SimpleStreamSwitcherOutputPin::delivered_end() const {
  const REFERENCE_TIME end = delivered_end_;
  return end == kNoEnd ? std::nullopt : std::optional(end);
}

HRESULT SimpleStreamSwitcherOutputPin::DeliverTimed(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  // Before the delivery, which may wait for long: a switch meanwhile goes on after this sample.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    delivered_end_ = stop;
    for (SimpleStreamSwitcherInputPin& input : switcher_->inputs_) input.Wake();
  }
  return Deliver(sample);
}

HRESULT SimpleStreamSwitcherOutputPin::DeliverAs(const MediaType& type, IMediaSample* sample) {
  const std::optional<RawAudioFormat> from = RawAudioFormat::Of(type);
  const std::optional<RawAudioFormat> to = RawAudioFormat::Of(media_type());
  // What is not raw sound cannot be converted, so it passes only if its type is exactly the
  // connection's.
  if (!from || !to) return type == media_type() ? DeliverTimed(sample) : VFW_E_TYPE_NOT_ACCEPTED;
  if (from == to) return DeliverTimed(sample);

  // A converter carries sound over from one sample to the next, which must not run across a break.
  if (!converter_ || converter_->from() != from || sample->IsDiscontinuity() == S_OK) {
    converter_.emplace(*from, *to);
  }
  return DeliverConverted(sample, *to);
}

// Splits the converted sound over as many buffers as it needs: 2500 frames of 4 bytes into buffers
// of 4096 bytes go out as 1024, 1024 and 452. Each piece starts where the one before stops. An
// empty result delivers nothing and is a success.
HRESULT SimpleStreamSwitcherOutputPin::DeliverConverted(IMediaSample* original,
                                                        const RawAudioFormat& format) {
  std::span<const std::byte> rest = converter_->Convert(SampleData(original));
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  const bool timed = SUCCEEDED(original->GetTime(&start, &stop));

  HRESULT result = S_OK;
  for (bool first = true; !rest.empty() && result == S_OK; first = false) {
    ComPtr<IMediaSample> sample;
    RETURN_IF_FAILED(GetConversionBuffer(&sample));
    const size_t frames =
        std::min(rest.size(), SampleBuffer(sample.get()).size()) / format.frame_bytes();
    // A buffer smaller than one frame would keep the loop from advancing.
    if (frames == 0) return VFW_E_BUFFER_OVERFLOW;
    RETURN_IF_FAILED(SetSampleData(sample.get(), rest.first(frames * format.frame_bytes())));
    rest = rest.subspan(frames * format.frame_bytes());

    CopySampleTiming(original, sample.get());
    // The break, if there is one, lies before the first piece only.
    if (!first) sample->SetDiscontinuity(FALSE);
    stop = AddTimes(start, MulDiv64(frames, kUnitsPerSecond, format.sample_rate));
    if (timed) sample->SetTime(&start, &stop);
    start = stop;
    result = DeliverTimed(sample.get());
  }
  return result;
}

HRESULT SimpleStreamSwitcherOutputPin::GetConversionBuffer(IMediaSample** sample) {
  if (!conversion_buffers_) {
    const ComPtr<IMemAllocator> buffers = MakeCom<base_classes_port::MemAllocator>();
    ALLOCATOR_PROPERTIES wanted = {};
    ALLOCATOR_PROPERTIES granted = {};
    RETURN_IF_FAILED(allocator()->GetProperties(&wanted));
    RETURN_IF_FAILED(buffers->SetProperties(&wanted, &granted));
    RETURN_IF_FAILED(buffers->Commit());
    // Kept only once committed, so that after a failure the next sample tries again.
    conversion_buffers_ = buffers;
  }
  return conversion_buffers_->GetBuffer(sample, nullptr, nullptr, 0);
}

}  // namespace tarvo
