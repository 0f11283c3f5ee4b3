#include "codecs/module.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <atomic>
#include <utility>

#include "codecs/decoder/audio_decoder.h"
#include "codecs/encoders/m4a_encoder.h"
#include "codecs/encoders/mp3_encoder.h"
#include "codecs/splitter/ffmpeg_splitter.h"
#include "core/codec_library.h"
#include "core/unknown.h"

namespace tarvo::codecs {
namespace {

std::atomic<long> g_users = 0;

// FFmpeg's notes would go to the host's standard error; only its errors are worth that.
const bool g_quiet = (av_log_set_level(AV_LOG_ERROR), true);

// Every class of the library. Filters are aggregated; the encoders take no outer object.
constexpr std::array<std::pair<CLSID, CreateFunction>, 4> kClasses = {{
    {kSplitterClass, &CreateSplitter},
    {kAudioDecoderClass, &CreateAudioDecoder},
    {kMp3EncoderClass, &CreateMp3Encoder},
    {kM4aEncoderClass, &CreateM4aEncoder},
}};

class ClassFactory final : public Unknown<IClassFactory>, ModuleObject {
 public:
  explicit ClassFactory(CreateFunction create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // An aggregated object hands out its inner IUnknown first, and nothing else.
    if (outer && iid != IID_IUnknown) return E_NOINTERFACE;
    return create_(outer, iid, out);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++g_users : --g_users;
    return S_OK;
  }

 private:
  const CreateFunction create_;
};

}  // namespace

ModuleObject::ModuleObject() { ++g_users; }
ModuleObject::~ModuleObject() { --g_users; }

bool ModuleInUse() { return g_users > 0; }

}  // namespace tarvo::codecs

extern "C" {

HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace tarvo::codecs;
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const auto& [id, create] : kClasses) {
    if (id == clsid) return tarvo::MakeCom<ClassFactory>(create)->QueryInterface(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT __stdcall DllCanUnloadNow() { return tarvo::codecs::ModuleInUse() ? S_FALSE : S_OK; }

}  // extern "C"
