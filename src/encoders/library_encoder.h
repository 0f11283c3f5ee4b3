#pragma once

#include "base/com_ptr.h"
#include "base/handle.h"
#include "core/codec_library.h"
#include "encoders/encoder.h"
#include "runtime/filter_dll.h"

namespace tarvo {

// An encoder whose work is done by an object of the companion codec library.
class LibraryEncoder : public Encoder {
 public:
  ~LibraryEncoder() override { Finish(); }

  int SetTag(const wchar_t* name, const wchar_t* value) override;

 protected:
  // Creates the object, and gives its settings; null on failure.
  template <class Config>
  ComPtr<Config> Load(REFCLSID clsid) {
    CreateCodec(clsid);
    return codec_.As<Config>();
  }

  void set_output(ComPtr<IEncoderCallback> output) { output_ = std::move(output); }
  // False when the output can take no more sound; what it has is still completed.
  virtual bool HasRoom() const { return true; }

 private:
  bool Start(const Format& format) final;
  bool Append(std::span<const std::byte> pcm) final;
  bool Complete() final;

  void CreateCodec(REFCLSID clsid);

  base::Scoped<HMODULE, &UnloadDllIfUnused> library_;
  ComPtr<IEncoderCallback> output_;
  ComPtr<ICodecEncoder> codec_;
};

}  // namespace tarvo
