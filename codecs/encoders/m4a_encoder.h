#pragma once

#include <windows.h>

#include <unknwn.h>

namespace tarvo::codecs {

// An M4A encoder object (ICodecEncoder, ICodecM4AConfig): AAC in an MP4 file that it writes to the
// path given to SetOutputPath itself.
HRESULT CreateM4aEncoder(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarvo::codecs
