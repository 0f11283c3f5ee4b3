#pragma once

#include "analysis/media_info_extractor.h"
#include "core/dll_root_obj.h"
#include "trplayer/decoder_ex.h"

namespace tarvo {

// The host's offline decoder (decoder_ex.h). Its interface has no ID: a query answers IUnknown
// only.
class DecoderEx final : public Extends<DllRootObj, WithoutIid<IDecoderEx>> {
 public:
  BOOL __stdcall Open(const wchar_t* path) override;
  BOOL __stdcall Seek(int64_t position) override;
  int64_t __stdcall GetDuration() override;
  int32_t __stdcall Read(void* buffer, int32_t size) override;
  void __stdcall GetFormat(DecoderExFormat* format) override;

 private:
  MediaInfoExtractor extractor_;
};

}  // namespace tarvo
