#pragma once

#include <windows.h>

#include <unknwn.h>

namespace tarvo::codecs {

// An MP3 encoder object (ICodecEncoder, ICodecMP3Config), which writes through the IEncoderCallback
// given to Init.
HRESULT CreateMp3Encoder(IUnknown* outer, REFIID iid, void** out);

}  // namespace tarvo::codecs
