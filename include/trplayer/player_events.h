// What the host implements for the second-generation player (ICorePlayer2).
#pragma once

#include <stdint.h>
#include <unknwn.h>

namespace tarvo {

// The player's events. The player takes no reference: the sink must outlive it, and is called up
// to the end of its last Release. Calls come from the playback thread unless noted, so they should
// return quickly. `tag` is the one given to the open; times are in 100 ns.
struct IPlayerEventSink : IUnknown {
  virtual void __stdcall OnOpening(int tag) = 0;
  virtual void __stdcall OnOpened(int tag) = 0;
  virtual void __stdcall OnPaused(int tag) = 0;
  // May come twice: on Play, and again when the position starts to move.
  virtual void __stdcall OnPlaying(int tag) = 0;
  // After Stop, before each open, when an open failed, and when the player is destroyed.
  virtual void __stdcall OnStopped(int tag) = 0;
  // The media is closed, as after Stop.
  virtual void __stdcall OnEndOfStream(int tag) = 0;
  virtual void __stdcall Reserved9() = 0;
  virtual void __stdcall Reserved10(int tag) = 0;

  // 0-99, every 100 ms while a stream or download buffers.
  virtual void __stdcall OnBufferingProgress(int tag, int64_t percent) = 0;
  // Buffering ended while paused. While playing, OnPlaying comes instead.
  virtual void __stdcall OnBufferingComplete(int tag) = 0;
  // From the start of the range; every 50 ms while playing, and after a seek.
  virtual void __stdcall OnPosition(int tag, int64_t position) = 0;
  virtual void __stdcall OnDurationChanged(int tag, int64_t duration) = 0;

  // The three errors reach the sinks of all players, on the thread of the player that failed, so
  // compare the tag. When `recovery_failed` is 0, `code` is an HRESULT: an open failed, or a
  // network stream broke off after what had come of it was played (0x80070026: the connection
  // ended before the length that the server announced; 0x8007003B: a receive failed, or no data
  // came for 15 s), and OnStopped follows in place of OnEndOfStream. When it is 1 the sound output
  // was lost for good, or a stream failed on its way (a decoder that faulted, say:
  // EC_STREAM_ERROR_STOPPED), and `code` is the DirectShow event code. The media is closed then,
  // and no other state follows.
  virtual void __stdcall OnGeneralError(int tag, int code, int recovery_failed) = 0;
  virtual void __stdcall OnNoAudioDevice() = 0;
  virtual void __stdcall OnUnrecognizedMedia(int tag) = 0;

  // `magnitudes` points to `count` floats, for the FFT bins from the first above 0 Hz. Called on
  // the spectrum thread every 40 ms.
  virtual void __stdcall OnSpectrumData(int tag, const void* magnitudes, int count) = 0;
  virtual void __stdcall Reserved19() = 0;

  // Echoes of SetVolume and SetMute, on the thread that called them.
  virtual void __stdcall OnVolumeSet(int volume) = 0;
  virtual void __stdcall OnMuteSet(bool mute) = 0;
  // For a volume changed from outside the player. The player does not watch the system's volume,
  // so this is not called at present.
  virtual void __stdcall OnSystemVolumeChanged(int64_t percent) = 0;
};

// The player takes no reference: the object must outlive it. Those of the player created last serve
// all players.
struct IPlayerHostServices : IUnknown {
  // The window that is to show video. Called on the playback thread while media with video opens;
  // without a window that open fails. The window is subclassed while the media is open: the player
  // handles WM_WINDOWPOSCHANGED, WM_PAINT and WM_MOUSEMOVE first and passes them on, but takes
  // WM_NCDESTROY, which never reaches the host's procedure once a second-generation player exists.
  virtual HWND __stdcall GetVideoWindow() = 0;
};

// Details of failures, for a host's diagnostics. Called on the playback thread.
struct IMediaErrorHandler : IUnknown {
  // An open failed for another reason than unrecognised media.
  virtual void __stdcall OnOpenFailed(int tag, HRESULT result) = 0;
  // The graph reported an error, and the player is about to rebuild the sound output.
  virtual void __stdcall OnGraphError(int tag, int event_code, LONG_PTR param1,
                                      LONG_PTR param2) = 0;
  // Once per open (not for tag 0): a rebuild was tried and all is not lost.
  virtual void __stdcall OnRecoveryAttempt(int tag) = 0;
  // Once per open (not for tag 0): rebuilding has gone on for more than 5 s.
  virtual void __stdcall OnRecoveryDelayed(int tag) = 0;
};

// Answered by the second-generation player.
struct IMediaErrorEvent : IUnknown {
  static constexpr IID kIid = {
      0xF10AF13F, 0x46DC, 0x4DD1, {0xA4, 0x07, 0xBD, 0x7B, 0x68, 0x9A, 0x89, 0xDF}};

  // Keeps a reference to `handler` in place of the previous one; null removes it.
  virtual bool __stdcall SetErrorHandler(IMediaErrorHandler* handler) = 0;
};

}  // namespace tarvo
