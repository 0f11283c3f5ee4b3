// The contract between the kernel and "codecs.dll", beside DllGetClassObject and DllCanUnloadNow.
#pragma once

#include <windows.h>

#include <mmreg.h>
#include <unknwn.h>

#include <cstdint>

#include "trplayer/source_stream.h"

namespace tarvo {

// The export "QueryMediaInfo". Any result pointer may be null. The duration is in 100 ns, the bit
// rate in bit/s. False when the library does not know the format.
using QueryMediaInfoFn = bool(__stdcall*)(ISourceStream* stream, bool strict, int64_t* duration,
                                          int32_t* bitrate, GUID* subtype, int32_t* track_count,
                                          int32_t* sample_rate, int32_t* channels,
                                          int32_t* bits_per_sample, int32_t* data_offset,
                                          int32_t* data_length);

// The optional export "tarvo_SetFaultGuard" of a filter library, which the kernel calls with its
// guard before it makes an object of the library. The library's own threads run their work through
// it, so that a fault there is handled as on the kernel's worker threads: reported to the host's
// exception sink once, with the work ended and the thread free to go on.
using GuardedWorkFn = void(__stdcall*)(void* context);
// Calls work(context), nonzero when it ran to its end. A fault in it has been reported; frames of
// the library that lay between the fault and the guard are left as they stood, with whatever they
// held. `graph` (any interface of it, or null) is then given up: the kernel no longer stops or
// waits on it, for code in it may still hold its locks. A library passes null where it knows that
// its code holds nothing that the graph waits for.
using FaultGuardFn = int(__stdcall*)(IUnknown* graph, GuardedWorkFn work, void* context);
using SetFaultGuardFn = void(__stdcall*)(FaultGuardFn guard);

inline constexpr CLSID kMp3EncoderClass = {
    0x9AB17DD0, 0xC99A, 0x4E6A, {0x99, 0x07, 0xC4, 0x6E, 0x3C, 0xE8, 0x0A, 0x5B}};
inline constexpr CLSID kM4aEncoderClass = {
    0x01D79856, 0x875F, 0x4E4D, {0xA1, 0x60, 0xA5, 0xF9, 0x09, 0x5B, 0xB9, 0x4A}};

// The file that an encoder writes to. Every method gives 0, or -1 on failure.
struct IEncoderCallback : IUnknown {
  virtual int __stdcall Read(void* data, int bytes) = 0;
  virtual int __stdcall Write(const void* data, int bytes) = 0;
  // `origin` is 0 for the beginning, 1 for the current position and 2 for the end. Only the low 32
  // bits of `offset` count, and `position` always receives 0.
  virtual int __stdcall Seek(int64_t offset, int origin, int64_t* position) = 0;
};

// For one thread at a time. An encoder that is released unfinished finishes its output.
struct ICodecEncoder : IUnknown {
  static constexpr IID kIid = {
      0x05E71BEF, 0x302A, 0x4E5B, {0x88, 0x7A, 0x1A, 0x03, 0xFA, 0x39, 0x0E, 0xC1}};

  // `format` is integer PCM. The M4A encoder writes its own file and takes no `output`.
  virtual HRESULT __stdcall Init(IEncoderCallback* output, const WAVEFORMATEX* format) = 0;
  // Whole frames.
  virtual HRESULT __stdcall Write(const void* data, int bytes) = 0;
  virtual HRESULT __stdcall Finish() = 0;
  virtual HRESULT __stdcall Reserved6() = 0;
  virtual HRESULT __stdcall Reserved7() = 0;
  virtual HRESULT __stdcall Reserved8() = 0;
  // Nonzero when the tag was taken.
  virtual int __stdcall SetTag(const wchar_t* name, const wchar_t* value) = 0;
};

// The settings of the two encoders, to be made before Init. Bit rates are in kbit/s.
struct ICodecMP3Config : IUnknown {
  static constexpr IID kIid = {
      0x1D3F6DBD, 0x1240, 0x4FA3, {0xBE, 0x50, 0x3C, 0xF7, 0x20, 0x62, 0x29, 0xD8}};

  virtual HRESULT __stdcall SetBitrate(int bitrate) = 0;
};

struct ICodecM4AConfig : IUnknown {
  static constexpr IID kIid = {
      0x9EF12450, 0x400E, 0x4B50, {0x82, 0x41, 0x59, 0x97, 0x70, 0x84, 0xA5, 0x4F}};

  virtual HRESULT __stdcall SetBitrate(int bitrate) = 0;
  // Creates the file.
  virtual HRESULT __stdcall SetOutputPath(const wchar_t* path) = 0;
};

}  // namespace tarvo
