#pragma once

#include "encoders/library_encoder.h"

namespace tarvo {

// MP3 from the companion codec library, which writes to a file that is opened here.
class MP3Encoder final : public LibraryEncoder {
 public:
  bool Open(const wchar_t* path, int bitrate) override;
};

}  // namespace tarvo
