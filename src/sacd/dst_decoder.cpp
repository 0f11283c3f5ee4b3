/*
 * Runs a ring of eight slots, each with its own thread and frame decoder. The caller's thread
 * fills the current slot, signals work, steps on and waits for done of the next slot, which holds
 * the oldest frame, so frames come out in the order they went in. A slot's fields belong to the
 * caller until work is signalled and to the worker from then until done.
 */
#include "sacd/dst_decoder.h"

#include <algorithm>

#include "runtime/fault_translation.h"
#include "sacd/dsd_silence.h"

namespace tarvo {
namespace {

constexpr int kBaseRate = 44'100;

DWORD WINAPI DstDecoderWorker(void* parameter) {
  DstSlot& slot = *static_cast<DstSlot*>(parameter);
  for (;;) {
    slot.work.Wait();
    if (slot.state == DstSlotState::kTerminating) return 0;
    slot.state = DstSlotState::kDecoding;
    DstSlotState result = DstSlotState::kFailed;
    try {
      // A fault while decoding, such as a read of a frame that is not there, fails the frame
      // instead of ending the host's process.
      CallTranslatingFaults([&slot, &result] {
        if (slot.frame_decoder->Decode({slot.data, slot.size}, slot.place, slot.frame_number))
          result = DstSlotState::kDecoded;
      });
    } catch (...) {
      // Start the next frame from a clean state.
      result = DstSlotState::kFailed;
      // An exception may have left the decoder half changed. A new one refuses frames until Init,
      // so that is repeated with the slot's own values.
      slot.frame_decoder = std::make_unique<DstFrameDecoder>();
      slot.frame_decoder->Init(slot.rate / kBaseRate, slot.channels);
    }
    // The state must be set before the signal, because TakeCurrent reads it as soon as the wait
    // ends.
    slot.state = result;
    slot.done.Signal();
  }
}

// Gives out what the current slot holds, once its worker is done with it.
void TakeCurrent(DstDecoder& decoder, uint8_t*& place, size_t& out_size) {
  DstSlot& slot = decoder.slots[decoder.current];
  place = nullptr;
  out_size = 0;
  // An empty slot has no signal coming, so waiting for it would never end.
  if (slot.state == DstSlotState::kEmpty) return;
  slot.done.Wait();
  if (slot.state == DstSlotState::kDecoded) {
    place = slot.place;
    out_size = slot.dsd_size;
  } else if (slot.state == DstSlotState::kFailed) {
    std::fill_n(slot.place, slot.dsd_size, kDsdSilence);
    place = slot.place;
    out_size = slot.dsd_size;
  }
  slot.state = DstSlotState::kEmpty;
}

}  // namespace

int DstDecoderCreate(std::unique_ptr<DstDecoder>& out) {
  try {
    auto decoder = std::make_unique<DstDecoder>();
    for (DstSlot& slot : decoder->slots) slot.frame_decoder = std::make_unique<DstFrameDecoder>();
    // Set only when all eight slots have a frame decoder; a failure leaves out as it was.
    out = std::move(decoder);
    return 0;
  } catch (const std::bad_alloc&) {
    return out ? -3 : -1;
  }
}

int DstDecoderInit(int channels, DstDecoder& decoder, int dsd_rate) {
  for (DstSlot& slot : decoder.slots) {
    if (!slot.frame_decoder->Init(dsd_rate / kBaseRate, channels)) return -1;
    // A frame is 1/75 second: 2,822,400 / 600 is 4704 bytes per channel, or 9408 for stereo.
    slot.dsd_size = static_cast<size_t>(channels) * (dsd_rate / 600);
    slot.channels = channels;
    slot.rate = dsd_rate;
    // A second Init keeps the running threads. It sets up their frame decoders from the caller's
    // thread, so no frame may be in flight then.
    if (!slot.created) {
      slot.worker.reset(CreateThread(nullptr, 0, DstDecoderWorker, &slot, 0, nullptr));
      if (!slot.worker) return -1;
      slot.created = true;
    }
  }
  decoder.channels = channels;
  decoder.rate = dsd_rate;
  decoder.frame_counter = 0;
  return 0;
}

int DstDecoderDecode(size_t size, DstDecoder& decoder, uint8_t*& place, const uint8_t* data,
                     size_t& out_size) {
  DstSlot& slot = decoder.slots[decoder.current];
  // place is both input and output: it is stored here before TakeCurrent replaces it with the
  // older frame's.
  slot.place = place;
  slot.data = data;
  slot.size = size;
  slot.frame_number = decoder.frame_counter;
  if (size != 0) {
    // Set before the signal, or it could overwrite the state that the worker writes.
    slot.state = DstSlotState::kQueued;
    slot.work.Signal();
  } else {
    slot.state = DstSlotState::kEmpty;
  }
  decoder.current = (decoder.current + 1) % kDstSlots;
  TakeCurrent(decoder, place, out_size);
  ++decoder.frame_counter;
  return 0;
}

int DstDecoderPassSilence(DstDecoder& decoder, uint8_t*& place, size_t& out_size) {
  DstSlot& slot = decoder.slots[decoder.current];
  slot.place = place;
  slot.frame_number = decoder.frame_counter;
  // The worker is not woken. TakeCurrent finds a failed frame that is already done and fills in
  // the silence.
  slot.state = DstSlotState::kFailed;
  slot.done.Signal();
  decoder.current = (decoder.current + 1) % kDstSlots;
  TakeCurrent(decoder, place, out_size);
  ++decoder.frame_counter;
  return 0;
}

void DstDecoderFlush(DstDecoder& decoder) {
  // Starts at the oldest frame and, after eight steps, leaves current where it was.
  for (int i = 0; i < kDstSlots; ++i) {
    uint8_t* place = nullptr;
    size_t size = 0;
    decoder.current = (decoder.current + 1) % kDstSlots;
    TakeCurrent(decoder, place, size);
  }
  decoder.frame_counter = 0;
}

int DstDecoderClose(DstDecoder& decoder) {
  // The workers must be idle first, or a late result could overwrite kTerminating and leave the
  // wait below without an end.
  DstDecoderFlush(decoder);
  for (DstSlot& slot : decoder.slots) {
    if (!slot.created) continue;
    slot.state = DstSlotState::kTerminating;
    slot.work.Signal();
    WaitForSingleObject(slot.worker.get(), INFINITE);
    slot.worker.reset();
    slot.state = DstSlotState::kEmpty;
    // Lets the destructor pass over slots already closed, and a later Init start new threads.
    slot.created = false;
  }
  return 0;
}

DstDecoder::~DstDecoder() { DstDecoderClose(*this); }

}  // namespace tarvo
