// Decodes DST frames eight at a time, on eight worker threads. The caller hands in one coded frame
// per call and receives the DSD frame that it handed in seven calls before.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/handle.h"
#include "base/waitable_event.h"
#include "sacd/dst_frame_decoder.h"

namespace tarvo {

inline constexpr int kDstSlots = 8;

struct DstDecoder;

// 0, or -1, -2, -3 when the decoder, its slots or a slot's frame decoder cannot be had.
int DstDecoderCreate(std::unique_ptr<DstDecoder>& out);
// 0, or -1 for a channel count or rate that a frame decoder cannot take.
int DstDecoderInit(int channels, DstDecoder& decoder, int dsd_rate);
// Hands in the frame at `data` (`size` 0: none), to be decoded to `place`, which with `data` stays
// untouched until the slot comes round again. Then gives out the place and size of the DSD frame
// that finished in the next slot, or null and 0. A frame that failed comes out as DSD silence.
int DstDecoderDecode(size_t size, DstDecoder& decoder, uint8_t*& place, const uint8_t* data,
                     size_t& out_size);
// Hands in a frame that is silence already, in its place in the sequence.
int DstDecoderPassSilence(DstDecoder& decoder, uint8_t*& place, size_t& out_size);
// Waits for the frames in flight and drops them: the next frame handed in is the first again.
void DstDecoderFlush(DstDecoder& decoder);
// Ends the workers. Also done on destruction.
int DstDecoderClose(DstDecoder& decoder);

enum class DstSlotState : int {
  kEmpty = 0,
  kQueued = 1,
  kDecoding = 2,
  kDecoded = 3,
  kFailed = 4,
  kTerminating = 5,
};

struct DstSlot {
  std::atomic<DstSlotState> state = DstSlotState::kEmpty;
  bool created = false;
  int frame_number = 0;
  uint8_t* place = nullptr;
  size_t dsd_size = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
  int channels = 0;
  int rate = 0;
  base::WaitableEvent done{base::WaitableEvent::Mode::kAutoReset};
  base::WaitableEvent work{base::WaitableEvent::Mode::kAutoReset};
  base::ScopedHandle worker;  // A plain system thread, without a message loop.
  std::unique_ptr<DstFrameDecoder> frame_decoder;
};

struct DstDecoder {
  ~DstDecoder();

  std::array<DstSlot, kDstSlots> slots;
  int current = 0;
  int channels = 0;
  int rate = 0;
  int frame_counter = 0;
};

}  // namespace tarvo
