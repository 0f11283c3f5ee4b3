#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "audio/pcm_converter.h"
#include "base/waitable_event.h"
#include "filter_base/base_input_pin.h"
#include "filter_base/base_output_pin.h"

namespace tarvo {

class SimpleStreamSwitcher;

// One of a stream switcher's inputs. While it is not the active one, it keeps its streaming thread
// waiting until each sample is due, and then drops the sample.
class SimpleStreamSwitcherInputPin : public base_classes_port::BaseInputPin {
 public:
  explicit SimpleStreamSwitcherInputPin(SimpleStreamSwitcher* switcher);

  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
  HRESULT Active() override;

  // With the switcher's delivery lock held.
  void OnActivated();
  // About to be made the active input without a flush: its sound goes on from where the output's
  // ends. The switcher wakes it once it is the active one.
  void OnJoined();
  bool ended() const { return ended_; }
  bool end_delivered() const { return end_delivered_; }
  // Has a waiting streaming thread look again at what it waits for.
  void Wake() { wake_.Signal(); }

 private:
  bool IsActive() const;
  void WaitUntilDue(IMediaSample* sample);
  HRESULT DeliverEndOnce();
  // Cuts off the part of the sample before `from`. False when nothing is left of it.
  bool TrimBefore(IMediaSample* sample, REFERENCE_TIME from) const;

  SimpleStreamSwitcher* const switcher_;
  base::WaitableEvent wake_;
  bool flush_forwarded_ = false;  // Under the switch lock.
  bool discontinuity_ = false;    // Under the delivery lock.
  std::atomic<bool> ended_ = false;
  std::atomic<bool> end_delivered_ = false;
  std::atomic<bool> joining_ = false;  // Until its first delivery after OnJoined.
};

// A stream switcher's output. It connects with the active input's format and allocator, and keeps
// that format: samples of the same format pass without a copy, and others are converted.
class SimpleStreamSwitcherOutputPin : public base_classes_port::BaseOutputPin {
 public:
  explicit SimpleStreamSwitcherOutputPin(SimpleStreamSwitcher* switcher);

  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
  HRESULT DecideAllocator(IMemInputPin* input, IMemAllocator** allocator) override;
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }

  // Delivers a sample whose format is `type`. With the switcher's delivery lock held.
  HRESULT DeliverAs(const MediaType& type, IMediaSample* sample);
  // The stop time of the last sample given downstream since the last flush, if it had one.
  std::optional<REFERENCE_TIME> delivered_end() const;
  void ForgetDeliveredEnd() { delivered_end_ = kNoEnd; }

 private:
  static constexpr REFERENCE_TIME kNoEnd = INT64_MIN;

  HRESULT DeliverConverted(IMediaSample* original, const RawAudioFormat& format);
  HRESULT GetConversionBuffer(IMediaSample** sample);
  HRESULT DeliverTimed(IMediaSample* sample);

  SimpleStreamSwitcher* const switcher_;
  std::optional<PcmConverter> converter_;
  // The connection's own allocator will not do: the other input, waiting, may hold its buffers.
  ComPtr<IMemAllocator> conversion_buffers_;
  std::atomic<REFERENCE_TIME> delivered_end_ = kNoEnd;
};

}  // namespace tarvo
