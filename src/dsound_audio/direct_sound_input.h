#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include <atomic>
#include <cstdint>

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

  long GetReadPosition() const { return GetCursors().read; }
  void BeginAt(long read_position) { next_ = last_read_position_ = read_position; }

  // Fills the user block, waiting for the device to capture it. A duplex stream is paced by its
  // output, so when the device is a long way short of the block, the stream steps back to what
  // the device has instead of waiting. False when `interrupt` ended the wait.
  bool ReadBlock(const base::WaitableEvent& interrupt);
  // When the first frame of the user block was captured, on base::NowInTicks' time line; 0 before
  // the first block.
  int64_t block_time() const { return block_time_; }
  // See DuplexApi::getInputFramesCaptured.
  uint64_t frames_captured() const { return bytes_captured_ / device_layout_.bytes_per_frame(); }

 private:
  struct Cursors {
    long capture;  // Where the device captures now.
    long read;     // What lies before it may be read.
  };

  Cursors GetCursors() const;
  // How much of the next block the device has yet to capture when it is at `read_position`. A
  // position that lies up to half the ring before the block counts as before it, not far beyond.
  long Shortfall(long read_position) const;
  // False when `interrupt` ended the wait.
  bool WaitForBlock(const base::WaitableEvent& interrupt);
  void StampBlock(long capture_position);
  // Where the device's read position is now, counting how far it moved.
  long TrackReadPosition();

  ComPtr<IDirectSoundCapture> device_;
  ComPtr<IDirectSoundCaptureBuffer> buffer_;
  bool duplex_ = false;
  long pre_roll_bytes_ = 0;
  int64_t block_time_ = 0;
  long last_read_position_ = 0;
  std::atomic<uint64_t> bytes_captured_ = 0;
};

}  // namespace tarvo
