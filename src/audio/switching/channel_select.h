#pragma once

#include <dshow.h>

#include <cstdint>

#include "base/com_ptr.h"

namespace tarvo {

// Offered by the channel selector. Any thread, also while it streams.
struct IChannelSelect : IUnknown {
  static constexpr IID kIid = {
      0x0A580556, 0xC4C1, 0x49A9, {0xA1, 0x22, 0xC7, 0x65, 0xB2, 0x9A, 0xB8, 0x5B}};

  // The modes: which channel is heard on both sides.
  static constexpr int8_t kUnchanged = -1;
  static constexpr int8_t kLeft = 0;
  static constexpr int8_t kRight = 1;

  // Always 2.
  virtual HRESULT __stdcall GetChannelCount(uint8_t* count) = 0;
  // E_FAIL for any other mode.
  virtual HRESULT __stdcall SetMode(int8_t mode) = 0;
  virtual HRESULT __stdcall GetMode(int8_t* mode) = 0;
};

// Makes the filter that plays one channel of stereo PCM on both sides: karaoke videos have the
// voice on one and the bare accompaniment on the other.
ComPtr<IBaseFilter> CreateChannelSelect();

}  // namespace tarvo
