#pragma once

#include <dshow.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "base/lock.h"
#include "filter_base/base_filter.h"
#include "filter_base/rendered_input_pin.h"
#include "filter_base/seeking_pass_through.h"

namespace tarvo {

// The end of a decode graph: takes integer PCM, or 32-bit floats that it makes 16-bit PCM of,
// keeping only the first two channels, and holds what the reader has not taken yet, up to a budget
// of bytes (and the one sample that crosses it). So the graph decodes a bounded amount ahead of
// the reader, and the memory held stays the same however long the stream.
//
// The streaming thread waits in Receive while the budget is spent, until the reader has taken half
// of it; the reader waits in ReadData until what it lacks is held. Each wakes the other only then:
// a hand-over for every sample would cost more than decoding it. A flush (as a seek makes one), a
// stop or Abort drop what is held.
class DecodedDataCollector final : public base_classes_port::BaseFilter {
 public:
  // About 1.5 s of 16-bit stereo at 44.1 kHz: enough for a reader that takes 64 KiB at a time to
  // find them ready.
  static constexpr size_t kDefaultBudget = 256 << 10;

  explicit DecodedDataCollector(size_t budget = kDefaultBudget);

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override;
  int GetPinCount() override { return 1; }
  base_classes_port::BasePin* GetPin(int index) override { return index == 0 ? &input_ : nullptr; }

  // Copies what arrives into `buffer` until it is full (S_OK), the stream has ended (S_FALSE), or
  // decoding has failed or been aborted (E_FAIL). `copied` tells how much it took in every case.
  HRESULT ReadData(std::span<std::byte> buffer, int32_t* copied);

  // Whether the streaming thread waits for the reader to make room.
  bool StreamingThreadWaits();

  // Drops the held block, whose sound is behind a seek.
  void DropBlock();
  // For good: frees the streaming thread, and the reader.
  void Abort();
  // The graph has given up on the stream; no end of it will come.
  void Fail();

  bool IsConnected() const { return input_.IsConnected(); }
  // Of the connection; empty while unconnected.
  MediaType ConnectionType();
  // The width of the samples that ReadData gives for a connection of `type`.
  static int DeliveredBits(const MediaType& type);

 private:
  class InputPin final : public base_classes_port::RenderedInputPin {
   public:
    explicit InputPin(DecodedDataCollector& collector)
        : RenderedInputPin(&collector), collector_(collector) {}

    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    HRESULT CheckMediaType(const MediaType& type) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

   private:
    DecodedDataCollector& collector_;
  };

  // On the streaming thread.
  HRESULT Hold(IMediaSample* sample);
  void WakeAll();
  void SetActive(bool active);
  // With the data lock held; wakes both sides.
  void DropHeldBlock();
  // With the data lock held.
  bool MayHold() const { return !aborted_ && active_ && !input_.IsFlushing(); }
  // With the data lock held. The streaming thread has held all that it may: what it waits for is
  // half of the budget taken.
  bool StreamingThreadIsHeldUp() const { return waiting_for_room_ && held_bytes_ > budget_ / 2; }

  InputPin input_{*this};
  base_classes_port::SeekingPassThrough seeking_{owner(), &input_};

  // With the data lock held. Copies what is held into `out` and drops what it took.
  size_t TakeHeld(std::span<std::byte> out);
  // With the data lock held; for reuse by a later sample.
  void Recycle(std::vector<std::byte> block);

  const size_t budget_;

  // Guards the fields below it. Never held while calling out of the filter.
  base::Lock data_lock_;
  base::ConditionVariable changed_;
  std::deque<std::vector<std::byte>> blocks_;  // Held, the one being read first.
  std::vector<std::vector<std::byte>> spare_;  // Buffers of blocks that have been read.
  size_t spare_bytes_ = 0;                     // Their capacity.
  size_t read_position_ = 0;                   // In the first block.
  size_t held_bytes_ = 0;                      // Not yet read.
  size_t reader_lacks_ = 0;                    // While the reader waits.
  uint64_t drops_ = 0;                         // Times that what was held has been dropped.
  bool waiting_for_room_ = false;
  bool active_ = false;  // Between the pin's Active and Inactive.
  bool aborted_ = false;
  bool failed_ = false;
};

// Interleaved frames cut down to their first two channels into `kept`, whose buffer is reused;
// mono and stereo stay as they are.
void KeepFirstTwoChannels(std::span<const std::byte> frames, int channels, int sample_bytes,
                          std::vector<std::byte>& kept);

}  // namespace tarvo
