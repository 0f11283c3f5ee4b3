#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include "base/com_ptr.h"
#include "base/waitable_event.h"
#include "dsound_audio/direct_sound_ring.h"

namespace tarvo {

// The playing direction of a stream, which writes a fixed lead ahead of the device's write cursor.
class DirectSoundOutput : public DirectSoundRing {
 public:
  explicit DirectSoundOutput(const RingRequest& request);

  void Start();
  void Stop();

  long GetWriteCursor() const { return GetCursors().write; }
  // Puts the first block one lead ahead of the device.
  void BeginAt(long write_cursor) { next_ = Wrap(write_cursor + lead_bytes()); }

  // Waits until the user block is due and writes it. False when `interrupt` ended the wait.
  bool WriteBlock(const base::WaitableEvent& interrupt);

 private:
  // The device owns what lies between the two.
  struct Cursors {
    long play;
    long write;
  };

  Cursors GetCursors() const;
  void CreateBuffers(WAVEFORMATEX format, const DirectSoundCheck& check);

  ComPtr<IDirectSound> device_;
  ComPtr<IDirectSoundBuffer> buffer_;
};

}  // namespace tarvo
