// Decodes a file or URL to PCM without playing it. Made by kCreateDecoderEx (exports.h).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <unknwn.h>

namespace tarvo {

// What IDecoderEx::Read delivers: interleaved integer PCM, unsigned at 8 bits and signed above.
struct DecoderExFormat {
  int32_t bits_per_sample;
  int32_t channels;     // 1 or 2: of more channels, only the first two are delivered.
  int32_t sample_rate;  // Hz.
  int32_t bit_rate;     // Of the source, in kbit/s; at least 1.
  int32_t is_float;     // 1 when the source holds IEEE floats. They are delivered as 16-bit PCM.
  int32_t reserved;
  int64_t duration;  // 100 ns.
};
static_assert(sizeof(DecoderExFormat) == 32, "");
static_assert(offsetof(DecoderExFormat, channels) == 4, "");
static_assert(offsetof(DecoderExFormat, sample_rate) == 8, "");
static_assert(offsetof(DecoderExFormat, bit_rate) == 12, "");
static_assert(offsetof(DecoderExFormat, is_float) == 16, "");
static_assert(offsetof(DecoderExFormat, duration) == 24, "");

// Decoding runs on threads of its own, exactly as fast as the caller reads. Any thread may call,
// one at a time. Decoders are independent of one another and of the players.
struct IDecoderEx : IUnknown {
  // Closes what was open and starts on the first audio stream of `path`. 1 on success; 0 when the
  // media cannot be opened or has no sound that can be decoded.
  virtual BOOL __stdcall Open(const wchar_t* path) = 0;

  // The next Read goes on from `position`, in 100 ns. 0 when nothing is open.
  virtual BOOL __stdcall Seek(int64_t position) = 0;

  // In 100 ns; -1 when nothing is open or the duration cannot be told.
  virtual int64_t __stdcall GetDuration() = 0;

  // Waits for `size` bytes and returns how many were copied: fewer only at the end of the media.
  // -1 when nothing is open, and from a failure of decoding until the next Open.
  virtual int32_t __stdcall Read(void* buffer, int32_t size) = 0;

  // Writes nothing when nothing is open.
  virtual void __stdcall GetFormat(DecoderExFormat* format) = 0;
};

}  // namespace tarvo
