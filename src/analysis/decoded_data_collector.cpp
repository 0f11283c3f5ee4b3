/*
 * Takes decoded audio from a DirectShow streaming thread, keeps at most two channels, turns floats
 * into 16-bit samples, and queues the result for a reader that pulls plain bytes. The pin's
 * Receive feeds Hold, ReadData empties the queue, and both sides meet under one lock and one
 * condition variable. A budget bounds the queue: when it is full, the streaming thread waits until
 * the reader makes room. Flush, stop, abort, failure and end of stream wake the waiting side.
 * Emptied blocks are kept as spares for later samples.
 */
#include "analysis/decoded_data_collector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/pcm_format.h"
#include "core/pcm.h"
#include "filter_base/sample_data.h"

namespace tarvo {
namespace {

constexpr int kFloatBits = 32;
constexpr int kBitsFromFloat = 16;

bool IsFloat(const MediaType& type) { return type.subtype == MEDIASUBTYPE_IEEE_FLOAT; }

// Converts in place and shortens the block.
void FloatsToPcm16(std::vector<std::byte>& block) {
  // Two bytes replace four, so the result fits in the same block: 4096 bytes hold 1024 floats and
  // shrink to 2048.
  const size_t count = block.size() / sizeof(float);
  ConvertSamples(SampleFormat::kF32, block.data(), SampleFormat::kS16, block.data(), count);
  block.resize(count * sizeof(int16_t));
}

}  // namespace

DecodedDataCollector::DecodedDataCollector(size_t budget) : budget_(budget) {}

STDMETHODIMP DecodedDataCollector::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // The graph seeks and measures through its renderers, which pass it upstream.
  if (out && iid == IID_IMediaSeeking) return ReturnInterface<IMediaSeeking>(&seeking_, out);
  return BaseFilter::NonDelegatingQueryInterface(iid, out);
}

int DecodedDataCollector::DeliveredBits(const MediaType& type) {
  const WAVEFORMATEX* format = type.wave_format();
  return IsFloat(type) ? kBitsFromFloat : format ? format->wBitsPerSample : 0;
}

MediaType DecodedDataCollector::ConnectionType() {
  MediaType type;
  if (FAILED(input_.ConnectionMediaType(type.Receive()))) return {};
  return type;
}

// Blocks until the buffer is full, the stream ends (S_FALSE), or a failure or abort stops it
// (E_FAIL). `copied` is set in all three cases, so a partial amount is reported too.
HRESULT DecodedDataCollector::ReadData(std::span<std::byte> buffer, int32_t* copied) {
  size_t taken = 0;
  HRESULT result = S_OK;
  {
    base::AutoLock hold(data_lock_);
    for (;;) {
      if (failed_ || aborted_) {
        result = E_FAIL;
        break;
      }
      taken += TakeHeld(buffer.subspan(taken));
      if (waiting_for_room_ && !StreamingThreadIsHeldUp()) changed_.NotifyAll();
      if (taken == buffer.size()) break;
      // Tested after the queue was emptied, so the last bytes come out first. If they fill the
      // buffer exactly, this call gives S_OK and the next one S_FALSE with nothing copied.
      if (input_.at_end_of_stream()) {
        result = S_FALSE;
        break;
      }
      // Tells Hold when a wake-up is worthwhile: a reader that wants 4096 bytes and has 1000
      // normally sleeps until 3096 are held, not just until the next sample.
      reader_lacks_ = buffer.size() - taken;
      changed_.Wait(data_lock_, [&] {
        return failed_ || aborted_ || held_bytes_ >= reader_lacks_ || StreamingThreadIsHeldUp() ||
               input_.at_end_of_stream();
      });
      reader_lacks_ = 0;
    }
  }
  if (copied) *copied = static_cast<int32_t>(taken);
  return result;
}

size_t DecodedDataCollector::TakeHeld(std::span<std::byte> out) {
  size_t taken = 0;
  while (!blocks_.empty() && taken < out.size()) {
    const std::vector<std::byte>& block = blocks_.front();
    const size_t count = std::min(block.size() - read_position_, out.size() - taken);
    std::memcpy(out.data() + taken, block.data() + read_position_, count);
    taken += count;
    read_position_ += count;
    if (read_position_ == block.size()) {
      Recycle(std::move(blocks_.front()));
      blocks_.pop_front();
      read_position_ = 0;
    }
  }
  held_bytes_ -= taken;
  return taken;
}

void DecodedDataCollector::Recycle(std::vector<std::byte> block) {
  // The spares together take no more memory than the budget.
  if (spare_bytes_ + block.capacity() > budget_) return;
  // Counted by capacity, which clear keeps and which Hold subtracts again when it takes a spare.
  spare_bytes_ += block.capacity();
  block.clear();
  spare_.push_back(std::move(block));
}

bool DecodedDataCollector::StreamingThreadWaits() {
  base::AutoLock hold(data_lock_);
  return waiting_for_room_;
}

void DecodedDataCollector::DropBlock() {
  base::AutoLock hold(data_lock_);
  DropHeldBlock();
}

void DecodedDataCollector::Abort() {
  base::AutoLock hold(data_lock_);
  aborted_ = true;
  DropHeldBlock();
}

void DecodedDataCollector::DropHeldBlock() {
  // The count lets a waiting Hold notice a drop even if the pin accepts samples again by the time
  // it wakes.
  ++drops_;
  for (std::vector<std::byte>& block : blocks_) Recycle(std::move(block));
  blocks_.clear();
  read_position_ = 0;
  held_bytes_ = 0;
  changed_.NotifyAll();
}

void DecodedDataCollector::Fail() {
  base::AutoLock hold(data_lock_);
  failed_ = true;
  changed_.NotifyAll();
}

void DecodedDataCollector::SetActive(bool active) {
  base::AutoLock hold(data_lock_);
  active_ = active;
  DropHeldBlock();
}

// The pin changes its end-of-stream state outside the lock. Taking the lock before notifying keeps
// the signal from falling between a reader's test and its sleep, where it would be lost.
void DecodedDataCollector::WakeAll() {
  base::AutoLock hold(data_lock_);
  changed_.NotifyAll();
}

HRESULT DecodedDataCollector::Hold(IMediaSample* sample) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) {
    Fail();
    return VFW_E_SAMPLE_TIME_NOT_SET;
  }
  if (stop < 0) return S_OK;  // Preroll before the start of the segment.

  const WAVEFORMATEX* format = input_.media_type().wave_format();
  if (!format) {
    Fail();
    return VFW_E_INVALIDMEDIATYPE;
  }
  const int channels = format->nChannels;
  // The container size counts, not the valid bits: a block align of 8 with two channels gives 4
  // bytes per sample.
  const int sample_bytes = channels > 0 && format->nBlockAlign % channels == 0
                               ? format->nBlockAlign / channels
                               : format->wBitsPerSample / 8;
  std::vector<std::byte> block;
  {
    base::AutoLock hold(data_lock_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
      spare_bytes_ -= block.capacity();
    }
  }
  // Outside the lock, so that the reader may take what is held meanwhile. What leads up to the
  // segment's start is not part of it.
  std::span<const std::byte> data = SampleData(sample);
  if (start < 0 && channels > 0 && sample_bytes > 0) {
    const PcmFormat pcm{.sample_rate = static_cast<int>(format->nSamplesPerSec),
                        .channels = channels,
                        .bits = sample_bytes * 8};
    // A sample that starts 10 ms early at 48000 Hz loses its first 480 frames, or all of them if
    // it is shorter.
    const size_t frames = std::min<size_t>(pcm.FramesIn(-start), data.size() / pcm.frame_bytes());
    data = data.subspan(frames * pcm.frame_bytes());
  }
  KeepFirstTwoChannels(data, channels, sample_bytes, block);
  if (IsFloat(input_.media_type())) FloatsToPcm16(block);

  base::AutoLock hold(data_lock_);
  if (block.empty()) {
    Recycle(std::move(block));
    return S_OK;
  }
  // A flush or a stop that began after the pin let the sample in has dropped what was held, or
  // will, so the sample must not be held either.
  const uint64_t drops = drops_;
  const auto dropped = [&] { return !MayHold() || drops_ != drops; };
  // The test looks at what is held already, so the queue may pass the budget by one block, and a
  // block larger than the budget still gets in.
  if (!dropped() && held_bytes_ >= budget_) {
    waiting_for_room_ = true;
    changed_.NotifyAll();  // A reader that lacks more than the budget takes what there is.
    changed_.Wait(data_lock_, [&] { return dropped() || !StreamingThreadIsHeldUp(); });
    waiting_for_room_ = false;
  }
  if (dropped()) {
    Recycle(std::move(block));
    return S_FALSE;
  }
  held_bytes_ += block.size();
  blocks_.push_back(std::move(block));
  if (reader_lacks_ > 0 && held_bytes_ >= reader_lacks_) changed_.NotifyAll();
  return S_OK;
}

STDMETHODIMP DecodedDataCollector::InputPin::Receive(IMediaSample* sample) {
  const HRESULT welcome = RenderedInputPin::Receive(sample);
  if (welcome != S_OK) return welcome;
  // A format change travels with the sample and has to be stored before Hold, which reads the
  // pin's type.
  if (const AM_MEDIA_TYPE* changed = sample_properties().pMediaType) {
    SetMediaType(MediaType(*changed));
  }
  try {
    return collector_.Hold(sample);
  } catch (const std::bad_alloc&) {
    // The exception must not leave a COM method. Fail also wakes the reader, which would otherwise
    // wait for data that was lost.
    collector_.Fail();
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP DecodedDataCollector::InputPin::EndOfStream() {
  const HRESULT result = RenderedInputPin::EndOfStream();
  collector_.WakeAll();
  return result;
}

STDMETHODIMP DecodedDataCollector::InputPin::BeginFlush() {
  // In the other order a sample could be queued between the two steps and outlive the flush.
  const HRESULT result = RenderedInputPin::BeginFlush();
  collector_.DropBlock();
  return result;
}

HRESULT DecodedDataCollector::InputPin::CheckMediaType(const MediaType& type) {
  const WAVEFORMATEX* format = type.wave_format();
  if (type.majortype != MEDIATYPE_Audio || !format || format->nChannels < 1) return S_FALSE;
  // As the players refuse it: no device plays it, and a decoder upstream may not keep up with it.
  const std::optional<PcmFormat> numbers = PcmFormat::FromMediaType(type);
  if (!numbers || !numbers->has_playable_rate()) return S_FALSE;
  const bool pcm = type.subtype == MEDIASUBTYPE_PCM;
  const bool floats = IsFloat(type) && format->wBitsPerSample == kFloatBits;
  return pcm || floats ? S_OK : S_FALSE;
}

HRESULT DecodedDataCollector::InputPin::Active() {
  collector_.SetActive(true);
  return RenderedInputPin::Active();
}

HRESULT DecodedDataCollector::InputPin::Inactive() {
  collector_.SetActive(false);  // Frees the streaming thread before the graph waits for it.
  return RenderedInputPin::Inactive();
}

void KeepFirstTwoChannels(std::span<const std::byte> frames, int channels, int sample_bytes,
                          std::vector<std::byte>& kept) {
  if (channels <= 2 || sample_bytes <= 0) {
    kept.assign(frames.begin(), frames.end());
    return;
  }
  const size_t in_frame = static_cast<size_t>(channels) * sample_bytes;
  const size_t out_frame = 2 * static_cast<size_t>(sample_bytes);
  // An incomplete frame at the end is dropped. With six channels of 2 bytes, each 12-byte frame
  // gives its first 4 bytes.
  const size_t count = frames.size() / in_frame;
  kept.resize(count * out_frame);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(kept.data() + i * out_frame, frames.data() + i * in_frame, out_frame);
  }
}

}  // namespace tarvo
