#pragma once

#include <stddef.h>
#include <stdint.h>
#include <unknwn.h>

namespace tarvo {

// The format of the open media, as the splitter found it (before decoding).
struct MediaInfoBlock {
  int32_t bits_per_sample;
  int32_t channels;
  int32_t sample_rate;  // Hz.
  int32_t bit_rate;     // kbit/s.
  bool is_float;        // The samples are IEEE floats.
  uint8_t reserved[7];
  int64_t duration;  // 100 ns.
};
static_assert(sizeof(MediaInfoBlock) == 32, "");
static_assert(offsetof(MediaInfoBlock, channels) == 4, "");
static_assert(offsetof(MediaInfoBlock, sample_rate) == 8, "");
static_assert(offsetof(MediaInfoBlock, bit_rate) == 12, "");
static_assert(offsetof(MediaInfoBlock, is_float) == 16, "");
static_assert(offsetof(MediaInfoBlock, duration) == 24, "");

// Implemented by the host to be handed text. Called on the caller's thread before the operation
// that was given it returns, and not kept. The text is valid during the call only.
struct IWideStringReceiver : IUnknown {
  // One item of a list.
  virtual void __stdcall ReceiveItem(const wchar_t* item) = 0;
  // The answer to a question that has just one.
  virtual void __stdcall ReceiveValue(const wchar_t* value) = 0;
};

// Implemented by the host for GetCDTrackInfo. Called once per track on the caller's thread.
struct ITrackInfoReceiver : IUnknown {
  // `track` counts from 0 and is what IOpenOptions::GetSacdSelection expects. `duration` is in
  // 100 ns.
  virtual void __stdcall ReceiveTrack(int track, int64_t duration, const wchar_t* title,
                                      const wchar_t* album_title, const wchar_t* album_artist) = 0;
};

}  // namespace tarvo
