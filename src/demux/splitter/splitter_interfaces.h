#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo {

// Told when playback must wait for a download, and when it can go on. Called on the splitter's
// and the source's threads with a lock held: an implementation only posts a task.
struct IBufferingEventListener : IUnknown {
  virtual void __stdcall OnBufferingStarted() = 0;
  // Also comes without a start: whenever demultiplexing starts, seeks or reaches the end.
  virtual void __stdcall OnBufferingFinished() = 0;
};

// Offered by a splitter: how far it has read ahead of playback. Times are in 100 ns. Any thread.
struct IBufferingControl : IUnknown {
  static constexpr IID kIid = {
      0x590AECD3, 0x7BE4, 0x4408, {0xAC, 0x73, 0x32, 0x98, 0xEE, 0x1F, 0x33, 0xA2}};

  // How much must be buffered before playback goes on.
  virtual int64_t __stdcall GetBufferDuration() = 0;
  // How much has been read and not yet delivered.
  virtual int64_t __stdcall GetBufferedDuration() = 0;
  virtual int64_t __stdcall GetTotalDuration() = 0;
  virtual int64_t __stdcall GetPreroll() = 0;
  // Process-wide. Less than 4 s stores 4 s and gives E_INVALIDARG.
  virtual HRESULT __stdcall SetBufferDuration(int64_t duration) = 0;
  // The listener is not counted, and is not taken at all when the source is complete. Null always
  // removes it; once that call has returned, the old listener is not called again.
  virtual HRESULT __stdcall SetListener(IBufferingEventListener* listener) = 0;
  // Only checks the value: the preroll is always 1 s.
  virtual HRESULT __stdcall SetPreroll(int64_t preroll) = 0;
};

// Offered by a splitter, for use before its input is connected. Strict detection, the default,
// wants the media to begin right after its tags; lenient detection searches for it.
struct IMediaTypeDetecting : IUnknown {
  static constexpr IID kIid = {
      0x93F59C44, 0xAFFC, 0x430D, {0x94, 0x4D, 0x3C, 0x90, 0x0C, 0xEE, 0x3F, 0x02}};

  // E_NOTIMPL from a splitter that has no lenient mode.
  virtual HRESULT __stdcall SetStrictDetection(BOOL strict) = 0;
  virtual bool __stdcall IsStrictDetection() = 0;
};

}  // namespace tarvo
