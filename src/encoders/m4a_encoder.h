#pragma once

#include "encoders/library_encoder.h"

namespace tarvo {

// AAC in MP4 from the companion codec library, which writes the file itself.
class M4AEncoder final : public LibraryEncoder {
 public:
  bool Open(const wchar_t* path, int bitrate) override {
    const auto config = Load<ICodecM4AConfig>(kM4aEncoderClass);
    return config && SUCCEEDED(config->SetBitrate(bitrate)) &&
           SUCCEEDED(config->SetOutputPath(path));
  }
};

}  // namespace tarvo
