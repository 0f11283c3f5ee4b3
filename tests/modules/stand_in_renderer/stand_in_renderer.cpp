#include "modules/stand_in_renderer/stand_in_renderer.h"

#include <fstream>

#include "core/unknown.h"
#include "filter_base/base_renderer.h"
#include "filter_base/sample_data.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;

// Plays in real time by the graph's clock, as a sound card would.
class StandInRenderer : public Extends<BaseRenderer, IAMFilterMiscFlags> {
 public:
  StandInRenderer() : Extends(/*lead_time=*/0) {}

  // The graph waits for the end of the streams of the filters that say this.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  HRESULT CheckMediaType(const MediaType& type) override {
    const bool pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                     type.wave_format() != nullptr;
    return pcm ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    const auto data = SampleData(sample);
    out_.write(reinterpret_cast<const char*>(data.data()), data.size());
    out_.flush();
    return S_OK;
  }
  void OnEndOfStream() override {}
  void OnFlushed() override {}
  void OnStartPlaying() override {}
  void OnStopPlaying() override {}

  std::ofstream out_{kStandInOutputFile, std::ios::binary | std::ios::app};
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // Static.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return MakeCom<StandInRenderer>()->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace
}  // namespace tarvo::test

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != tarvo::test::kStandInRendererClass) return CLASS_E_CLASSNOTAVAILABLE;
  return tarvo::test::factory.QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
