// The transport interfaces of the two player generations.
//
// A player is driven from one thread of the host. Transport calls return at once: the work is done
// on the player's own playback thread, and the outcome arrives as events, by window message for
// ICorePlayer (player_messages.h) and through IPlayerEventSink for ICorePlayer2 (player_events.h).
// An open ends in "opened" (paused; call Play) or in "stopped". Unless a method says otherwise,
// its int result carries no meaning. Times are in 100 ns units.
//
// The same object also answers the interfaces of player_config.h and singing_control.h. Do not
// release its last reference from inside one of its own callbacks.
#pragma once

#include <stdint.h>
#include <unknwn.h>

#include "trplayer/media_info.h"

namespace tarvo {

struct IAsyncCallback;  // async_callback.h
struct IHostDownload;   // source_stream.h
struct ISourceStream;   // source_stream.h

// Implemented by the host to refine an open. Read during the open call and not kept. Passing null
// stands for 0 in every field.
struct IOpenOptions : IUnknown {
  // The range to play. Positions in events and in Seek count from its start. An end of 0 or less
  // means the end of the media.
  virtual int64_t __stdcall GetStartPosition() = 0;
  virtual int64_t __stdcall GetEndPosition() = 0;
  // 1 swaps the meaning of audio tracks 0 and 1 for this media.
  virtual int __stdcall GetAudioTrackMapping() = 0;
  // The SACD track to play, from 0. Read by ICorePlayer2::Open only.
  virtual int __stdcall GetSacdSelection() = 0;
};

// File formats of StartRecording.
enum RecordingFormat : int { kRecordWave = 1, kRecordMp3 = 85, kRecordM4a = 119 };

// The first-generation player, made by CreateCorePlayer.
//
// An open supersedes everything before it: the older request's events are dropped, also those
// already queued for the host window when the open is called on that window's thread. The count
// of requests is process-wide, so only the player that opened last reports events.
struct ICorePlayer : IUnknown {
  static constexpr IID kIid = {
      0x31F638C5, 0xE958, 0x42DF, {0x9C, 0x84, 0x92, 0xD5, 0xF6, 0x25, 0xE6, 0x26}};

  // Opens media that the host is downloading.
  virtual int __stdcall OpenP2PSource(IHostDownload* download, IOpenOptions* options) = 0;
  // Opens a file, a ".cda" track, an SACD source or a URL. Winsock is started when first needed.
  virtual int __stdcall Open(const wchar_t* path, IOpenOptions* options) = 0;
  virtual int __stdcall Play() = 0;
  virtual int __stdcall Pause() = 0;
  // Closes the media; playing again takes another open.
  virtual int __stdcall Stop() = 0;
  // Also removes the position messages that are queued for the host window.
  virtual int __stdcall Seek(int64_t position) = 0;
  virtual int __stdcall Reserved() = 0;

  // Percent, clamped to 0-200, initially 100. Above 100 the sound is amplified.
  virtual int __stdcall SetVolume(int volume) = 0;
  virtual int __stdcall GetVolume() = 0;
  virtual int __stdcall SetMute(bool mute) = 0;
  virtual int __stdcall GetMute() = 0;
  // Clamped to 0 (left only) to 100 (right only), initially 50.
  virtual int __stdcall SetBalance(int balance) = 0;
  virtual int __stdcall GetBalance() = 0;

  // Valid from "opened" on. The duration is that of the range when the open gave an end.
  virtual int __stdcall GetMediaInfo(MediaInfoBlock* info) = 0;

  // Records the played sound to `path` in a RecordingFormat, for at most `duration_limit`.
  // `progress` (may be null) is called on a streaming thread; it is also how a recording that
  // fails, at its start or at a full disk, is reported (IAsyncEvent::IsEnd). `id` names the
  // recording; a second start with the same id replaces the first.
  virtual int __stdcall StartRecording(const wchar_t* path, int64_t duration_limit,
                                       IAsyncCallback* progress, int format, int id) = 0;
  virtual int __stdcall StopRecording(int id) = 0;

  // Of two audio streams, plays the first (0) or the second. Of a video with one stream, plays the
  // right channel (0) or the left on both sides, as karaoke videos need.
  virtual int __stdcall SetAudioTrack(int track) = 0;

  // GetInstantMediaInfo (exports.h) over a block of memory.
  virtual bool __stdcall GetInstantMediaInfoFromMemory(const void* data, int64_t size,
                                                       int64_t* duration, int* bit_rate,
                                                       IWideStringReceiver* format_name,
                                                       int* track_count, int* sample_rate,
                                                       int* channels, int* bits_per_sample) = 0;

  // How much of a stream or download is buffered before it plays on. Process-wide, initially 4000.
  virtual int __stdcall SetBufferingDuration(int milliseconds) = 0;
  virtual int __stdcall GetBufferingDuration() = 0;
};

// The second-generation player, made by CreatePlayer2. Methods without a comment act as in
// ICorePlayer.
//
// Every open carries a tag of the host's choice that comes back with its events; the player drops
// none. An open first stops what was open before, which raises OnStopped with the previous tag.
struct ICorePlayer2 : IUnknown {
  static constexpr IID kIid = ICorePlayer::kIid;

  virtual int __stdcall OpenP2PSource(IHostDownload* download, int tag, IOpenOptions* options) = 0;
  // Opens bytes that the host supplies; this is how files are played.
  virtual int __stdcall OpenStream(ISourceStream* stream, int tag, IOpenOptions* options) = 0;
  // Opens an audio-CD track or an SACD source. For any other path it returns false.
  virtual bool __stdcall Open(const wchar_t* path, int tag, IOpenOptions* options) = 0;
  virtual int __stdcall Play() = 0;
  virtual int __stdcall Pause() = 0;
  virtual int __stdcall Stop() = 0;
  virtual int __stdcall Seek(int64_t position) = 0;
  virtual int __stdcall Reserved() = 0;

  // Calls IPlayerEventSink::OnVolumeSet before it returns.
  virtual int __stdcall SetVolume(int volume) = 0;
  virtual int __stdcall GetVolume() = 0;
  // Calls IPlayerEventSink::OnMuteSet before it returns.
  virtual int __stdcall SetMute(bool mute) = 0;
  virtual int __stdcall GetMute() = 0;
  virtual int __stdcall SetBalance(int balance) = 0;
  virtual int __stdcall GetBalance() = 0;

  virtual int __stdcall GetMediaInfo(MediaInfoBlock* info) = 0;
  virtual int __stdcall StartRecording(const wchar_t* path, int64_t duration_limit,
                                       IAsyncCallback* progress, int format, int id) = 0;
  virtual int __stdcall StopRecording(int id) = 0;
  virtual int __stdcall SetAudioTrack(int track) = 0;

  virtual int __stdcall SetBufferingDuration(int milliseconds) = 0;
  virtual int __stdcall GetBufferingDuration() = 0;
  // How far the splitter reads ahead of what it has delivered. Process-wide, initially 1000.
  virtual int __stdcall SetReadAheadDuration(int milliseconds) = 0;
  virtual int __stdcall GetReadAheadDuration() = 0;
  // What is read but not yet delivered; sampled every 50 ms while playing.
  virtual int64_t __stdcall GetBufferedDuration() = 0;
  // Seeks to where playback is, which drops the sound that is already on its way.
  virtual int __stdcall Refresh() = 0;
};

}  // namespace tarvo
