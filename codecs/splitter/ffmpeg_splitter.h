#pragma once

#include <unknwn.h>

namespace tarvo::codecs {

// {C35E5024-16AF-48C0-A6B1-A4AC0A128BA9}: the splitter over libavformat. It reads only through its
// upstream pin and offers the container's first audio stream and, from Matroska and WebM, the
// first H.264 stream, in that order.
inline constexpr CLSID kSplitterClass = {
    0xC35E5024, 0x16AF, 0x48C0, {0xA6, 0xB1, 0xA4, 0xAC, 0x0A, 0x12, 0x8B, 0xA9}};

HRESULT CreateSplitter(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarvo::codecs
