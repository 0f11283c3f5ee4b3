// Progress reports of a recording of the played sound.

#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo {

// One progress report. It exists only during the IAsyncCallback::Invoke call that passes it:
// AddRef does not extend its life.
struct IAsyncEvent : IUnknown {
  // The id that the host gave to StartRecording. E_POINTER for a null pointer.
  virtual HRESULT __stdcall GetId(int* id) = 0;

  // The length of the sound that has passed the recorder, in 100 ns. It goes on growing after the
  // end report, until the recording is stopped. E_POINTER for a null pointer.
  virtual HRESULT __stdcall GetPosition(int64_t* position) = 0;

  // S_OK in the one report which says that the duration limit is reached and the file is complete;
  // S_FALSE in the progress reports. A failure code in the one report which says that the
  // recording has failed, after which no report comes:
  // - it could not start (the position is 0 and no file was made): E_INVALIDARG for an unknown
  //   format, the system's error as an HRESULT for a file that cannot be created (a missing
  //   folder, a folder by that name, no access), E_FAIL when no encoder of the format can be
  //   loaded (MP3 and M4A without codecs.dll);
  // - a write failed: STG_E_MEDIUMFULL when the disk is full or a WAVE file has reached 4 GB. The
  //   file is then complete and playable with the sound up to the position reported.
  // So a host that waits for the end tests for S_OK, and one that wants to know of failures tests
  // for FAILED.
  virtual HRESULT __stdcall IsEnd() = 0;
};

// Implemented by the host and given to StartRecording. The recording holds a reference to it.
struct IAsyncCallback : IUnknown {
  // Called on the streaming thread for every block of sound (about 30 times a second), so it must
  // return promptly; a recording that cannot start is reported on the player's own thread. The
  // result is ignored.
  virtual HRESULT __stdcall Invoke(IAsyncEvent* event) = 0;
};

}  // namespace tarvo
