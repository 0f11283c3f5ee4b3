#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include "base/com_ptr.h"
#include "base/waitable_event.h"
#include "dsound_audio/direct_sound_ring.h"

namespace tarvo {

// The capturing direction of a stream.
class DirectSoundInput : public DirectSoundRing {
 public:
  explicit DirectSoundInput(const RingRequest& request);

  // In a duplex stream the first half second is delivered as silence, while the two devices settle.
  void Start(bool duplex);
  void Stop();

  long GetReadPosition() const;
  void BeginAt(long read_position) { next_ = read_position; }

  // Fills the user block. A duplex stream is paced by its output, so when the block is not there
  // yet it steps back instead of waiting. False when `interrupt` ended the wait.
  bool ReadBlock(const base::WaitableEvent& interrupt);

 private:
  // How much of the next block the device has yet to capture when it is at `read_position`.
  long Shortfall(long read_position) const { return block_bytes() - Wrap(read_position - next_); }
  void StepBackIfAheadOfDevice();

  ComPtr<IDirectSoundCapture> device_;
  ComPtr<IDirectSoundCaptureBuffer> buffer_;
  bool duplex_ = false;
  long pre_roll_bytes_ = 0;
};

}  // namespace tarvo
