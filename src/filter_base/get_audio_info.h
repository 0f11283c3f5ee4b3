#pragma once

#include <unknwn.h>

#include <cstdint>

namespace tarvo {

// Offered by a splitter's output pin: the audio format of its connection. Every method gives
// E_POINTER for a null pointer, and E_FAIL unless the pin is connected with a WAVEFORMATEX or a
// Vorbis block.
struct IGetAudioInfo : IUnknown {
  static constexpr IID kIid = {
      0xCC9DB70E, 0xD824, 0x4BB1, {0x89, 0x14, 0x2E, 0x21, 0xEE, 0xE3, 0xAC, 0x90}};

  virtual HRESULT __stdcall GetBitrate(int32_t* bits_per_second) = 0;
  virtual HRESULT __stdcall GetChannels(uint16_t* channels) = 0;
  virtual HRESULT __stdcall GetFormatTag(uint16_t* format_tag) = 0;
  virtual HRESULT __stdcall GetSampleRate(int32_t* sample_rate) = 0;
  virtual HRESULT __stdcall GetBitsPerSample(uint16_t* bits_per_sample) = 0;
};

}  // namespace tarvo
