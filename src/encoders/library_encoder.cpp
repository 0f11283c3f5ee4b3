/*
 * Passes an encoder's start, sound and end on to one codec object. CreateCodec must succeed before
 * Start can.
 */
#include "encoders/library_encoder.h"

#include "filter_base/media_type.h"
#include "runtime/library_loading.h"

namespace tarvo {

void LibraryEncoder::CreateCodec(REFCLSID clsid) {
  base::ScopedModule library = LoadCodecLibrary();
  if (SUCCEEDED(CreateInstanceFromModule(library.get(), clsid, nullptr, ICodecEncoder::kIid,
                                         codec_.PutVoid()))) {
    // Keeps the module for as long as the object made from it; codec_ is declared later, so it is
    // released first.
    library_.reset(library.release());
  }
}

int LibraryEncoder::SetTag(const wchar_t* name, const wchar_t* value) {
  return codec_ ? codec_->SetTag(name, value) : 0;
}

bool LibraryEncoder::Start(const Format& format) {
  const WAVEFORMATEX wave =
      MakePcmFormat(format.sample_rate, format.channels, format.bits_per_sample);
  // Append and Complete use codec_ unchecked because they run only after this succeeded.
  return codec_ && SUCCEEDED(codec_->Init(output_.get(), &wave));
}

bool LibraryEncoder::Append(std::span<const std::byte> pcm) {
  return HasRoom() && SUCCEEDED(codec_->Write(pcm.data(), static_cast<int>(pcm.size())));
}

bool LibraryEncoder::Complete() {
  // Other success codes count as failure here.
  const bool done = codec_->Finish() == S_OK;
  // Closes the file.
  codec_.reset();
  output_.reset();
  return done;
}

}  // namespace tarvo
