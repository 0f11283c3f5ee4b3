#pragma once

#include <cstdint>

#include "core/unknown.h"
#include "sources/store_out.h"
#include "trplayer/source_stream.h"

namespace tarvo {

// A stream of a fixed length whose reads never wait, so that there is nothing to abort. What
// derives from it supplies Read, which moves `position_`.
class SizedStream : public Unknown<ISourceStream> {
 public:
  HRESULT __stdcall Abort() override { return S_OK; }
  HRESULT __stdcall Resume() override { return S_OK; }
  HRESULT __stdcall GetLength(int64_t* length) override { return StoreOut(length_, length); }
  HRESULT __stdcall GetPosition(int64_t* position) override {
    return StoreOut(position_, position);
  }
  HRESULT __stdcall IsEndOfStream(bool* at_end) override {
    return StoreOut(position_ >= length_, at_end);
  }
  // Any position is taken; reads fail while it lies outside the data.
  HRESULT __stdcall Seek(int64_t position) override {
    position_ = position;
    return position < 0 ? E_FAIL : S_OK;
  }

 protected:
  explicit SizedStream(int64_t length) : length_(length) {}

  int64_t BytesLeft() const {
    return position_ < 0 || position_ > length_ ? 0 : length_ - position_;
  }

  int64_t position_ = 0;

 private:
  const int64_t length_;
};

}  // namespace tarvo
