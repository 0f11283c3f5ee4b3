#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demux/container/media_packet.h"
#include "demux/splitter/cancel_flag.h"
#include "filter_base/base_output_pin.h"
#include "filter_base/get_audio_info.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {

class BaseSplitter;

// Where one track leaves a splitter. Packets are queued for it by the demultiplexing thread, and
// copied into samples and delivered by a thread of its own, which runs while the pin is active.
class BaseSplitterOutputPin : public Extends<base_classes_port::BaseOutputPin, IGetAudioInfo> {
 public:
  // `name` is the delivery thread's; to DirectShow the pin is nameless.
  BaseSplitterOutputPin(BaseSplitter* splitter, std::vector<MediaType> media_types,
                        std::string name, int32_t track_number);

  STDMETHODIMP GetBitrate(int32_t* bits_per_second) override;
  STDMETHODIMP GetChannels(uint16_t* channels) override;
  STDMETHODIMP GetFormatTag(uint16_t* format_tag) override;
  STDMETHODIMP GetSampleRate(int32_t* sample_rate) override;
  STDMETHODIMP GetBitsPerSample(uint16_t* bits_per_sample) override;

  HRESULT CheckMediaType(const MediaType& type) override;
  HRESULT GetMediaType(int index, MediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT DeliverBeginFlush() override;
  // On the demultiplexing thread, while the delivery thread is idle.
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Queue for the delivery thread. An unconnected pin drops what it is given.
  void Post(MediaPacketPtr packet, const RunFlag& run);
  void PostEndOfStream(const RunFlag& run);
  // During a flush: returns when the delivery thread has dropped all it had.
  void DrainQueue();

  int32_t track_number() const { return track_number_; }

 protected:
  // How a delivery that faulted fails; the graph hears it with EC_STREAM_ERROR_STOPPED.
  // The system's error 574, "an unhandled exception was encountered", as an HRESULT.
  static constexpr HRESULT kDeliveryFaulted = static_cast<HRESULT>(0x8007023E);

  // These two, and DeliverEndOfStream, run on the delivery thread. A failure ends the whole run.
  virtual HRESULT DeliverPacket(MediaPacketPtr packet, const RunFlag& run);
  // For a subclass that holds packets back.
  virtual void OnFlushQueue() {}

  BaseSplitter& splitter() const { return *splitter_; }

 private:
  template <typename Value, typename Field>
  HRESULT ReadWaveFormat(Value* out, Field field);

  HRESULT FillSample(IMediaSample* sample, const MediaPacket& packet);
  HRESULT GrowAllocator(size_t packet_size, const CancelFlag& run);
  // What `deliver` gives, or kDeliveryFaulted after a fault in it, which has been reported.
  HRESULT DeliverGuarded(const std::function<HRESULT()>& deliver);
  void EndRunOnFailure(HRESULT result, CancelFlag& run);

  BaseSplitter* const splitter_;
  const std::vector<MediaType> media_types_;
  const int32_t track_number_;
  bool discontinuity_sent_ = false;
  base::Lock flush_lock_;  // Keeps GrowAllocator's flush from ending the one of a seek.
  SETranslatedThread thread_;
};

}  // namespace tarvo
