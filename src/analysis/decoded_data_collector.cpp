#include "analysis/decoded_data_collector.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/pcm.h"
#include "filter_base/sample_data.h"

namespace tarvo {
namespace {

constexpr int kFloatBits = 32;
constexpr int kBitsFromFloat = 16;

bool IsFloat(const MediaType& type) { return type.subtype == MEDIASUBTYPE_IEEE_FLOAT; }

// Converts in place and shortens the block.
void FloatsToPcm16(std::vector<std::byte>& block) {
  const size_t count = block.size() / sizeof(float);
  ConvertSamples(SampleFormat::kF32, block.data(), SampleFormat::kS16, block.data(), count);
  block.resize(count * sizeof(int16_t));
}

}  // namespace

DecodedDataCollector::DecodedDataCollector() = default;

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
      while (held_blocks_ > 0 && taken < buffer.size()) {
        const std::vector<std::byte>& block = blocks_[first_block_];
        const size_t count = std::min(block.size() - read_position_, buffer.size() - taken);
        std::memcpy(buffer.data() + taken, block.data() + read_position_, count);
        taken += count;
        read_position_ += count;
        if (read_position_ == block.size()) {
          first_block_ = (first_block_ + 1) % kHeldBlocks;
          --held_blocks_;
          read_position_ = 0;
          changed_.NotifyAll();  // There is room for the next sample.
        }
      }
      if (taken == buffer.size()) break;
      if (input_.at_end_of_stream()) {
        result = S_FALSE;
        break;
      }
      changed_.Wait(data_lock_, [&] {
        return failed_ || aborted_ || held_blocks_ > 0 || input_.at_end_of_stream();
      });
    }
  }
  if (copied) *copied = static_cast<int32_t>(taken);
  return result;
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
  ++drops_;
  first_block_ = 0;
  held_blocks_ = 0;
  read_position_ = 0;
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
  const int sample_bytes = channels > 0 && format->nBlockAlign % channels == 0
                               ? format->nBlockAlign / channels
                               : format->wBitsPerSample / 8;
  // Only the streaming thread touches the incoming block.
  KeepFirstTwoChannels(SampleData(sample), channels, sample_bytes, incoming_);
  if (IsFloat(input_.media_type())) FloatsToPcm16(incoming_);
  if (incoming_.empty()) return S_OK;

  base::AutoLock hold(data_lock_);
  // A flush or a stop that began after the pin let the sample in has dropped what was held, or
  // will, so the sample must not be held either.
  const uint64_t drops = drops_;
  const auto dropped = [&] { return !MayHold() || drops_ != drops; };
  waiting_for_room_ = true;
  changed_.Wait(data_lock_, [&] { return dropped() || held_blocks_ < kHeldBlocks; });
  waiting_for_room_ = false;
  if (dropped()) return S_FALSE;
  std::swap(incoming_, blocks_[(first_block_ + held_blocks_) % kHeldBlocks]);
  ++held_blocks_;
  changed_.NotifyAll();
  return S_OK;
}

STDMETHODIMP DecodedDataCollector::InputPin::Receive(IMediaSample* sample) {
  const HRESULT welcome = RenderedInputPin::Receive(sample);
  if (welcome != S_OK) return welcome;
  if (const AM_MEDIA_TYPE* changed = sample_properties().pMediaType) {
    SetMediaType(MediaType(*changed));
  }
  try {
    return collector_.Hold(sample);
  } catch (const std::bad_alloc&) {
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
  const HRESULT result = RenderedInputPin::BeginFlush();
  collector_.DropBlock();
  return result;
}

HRESULT DecodedDataCollector::InputPin::CheckMediaType(const MediaType& type) {
  const WAVEFORMATEX* format = type.wave_format();
  if (type.majortype != MEDIATYPE_Audio || !format || format->nChannels < 1) return S_FALSE;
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
  const size_t count = frames.size() / in_frame;
  kept.resize(count * out_frame);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(kept.data() + i * out_frame, frames.data() + i * in_frame, out_frame);
  }
}

}  // namespace tarvo
