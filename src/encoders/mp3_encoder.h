#pragma once

#include <memory>

#include "encoders/library_encoder.h"

namespace tarvo {

// MP3 from the companion codec library, which writes to a file that is opened here. When the disk
// fills up, the sound given so far still ends the stream whole, with its tag frame.
class MP3Encoder final : public LibraryEncoder {
 public:
  bool Open(const wchar_t* path, int bitrate) override;

 private:
  bool HasRoom() const override { return !*full_; }

  // Set by the file once the disk gives no more space ahead.
  const std::shared_ptr<bool> full_ = std::make_shared<bool>(false);
};

}  // namespace tarvo
