#pragma once

#include <unknwn.h>

namespace tarvo::codecs {

// {10136B34-0057-4838-B742-9D30B4A74A10}: the audio decoder over libavcodec. It takes what the
// library's splitter offers, FLAC from the kernel's Matroska splitter, and float PCM, and gives
// integer PCM.
inline constexpr CLSID kAudioDecoderClass = {
    0x10136B34, 0x0057, 0x4838, {0xB7, 0x42, 0x9D, 0x30, 0xB4, 0xA7, 0x4A, 0x10}};

HRESULT CreateAudioDecoder(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarvo::codecs
