#include "modules/stand_in_renderer/stand_in_renderer.h"

#include <atomic>
#include <fstream>

#include "core/unknown.h"
#include "filter_base/base_renderer.h"
#include "filter_base/sample_data.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;

std::atomic<bool> g_device_lost = false;

// Plays in real time by the graph's clock, as a sound card would.
class StandInRenderer : public Extends<BaseRenderer, IAMFilterMiscFlags> {
 public:
  explicit StandInRenderer(bool may_be_lost)
      : Extends(/*lead_time=*/0),
        loses_device_(may_be_lost && !g_device_lost.exchange(true)),
        out_(may_be_lost ? kLostDeviceOutputFile : kStandInOutputFile,
             std::ios::binary | std::ios::app) {}

  // The graph waits for the end of the streams of the filters that say this.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  HRESULT CheckMediaType(const MediaType& type) override {
    const bool pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                     type.wave_format() != nullptr;
    return pcm ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }

  // Runs on the streaming thread, where a device error comes to light.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    if (lost_) return S_OK;
    const auto data = SampleData(sample);
    out_.write(reinterpret_cast<const char*>(data.data()), data.size());
    out_.flush();
    rendered_ += data.size();
    if (loses_device_ && rendered_ >= kLostAfterBytes) {
      lost_ = true;
      NotifyEvent(EC_ERRORABORT, kLostDeviceError);
    }
    return S_OK;
  }
  void OnEndOfStream() override {}
  void OnFlushed() override {}
  void OnStartPlaying() override {}
  void OnStopPlaying() override {}

  const bool loses_device_;
  bool lost_ = false;
  size_t rendered_ = 0;
  std::ofstream out_;
};

class Factory final : public IClassFactory {
 public:
  explicit Factory(bool may_be_lost) : may_be_lost_(may_be_lost) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // Static.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return MakeCom<StandInRenderer>(may_be_lost_)->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  const bool may_be_lost_;
};

Factory stand_in_factory(/*may_be_lost=*/false);
Factory lost_device_factory(/*may_be_lost=*/true);

}  // namespace
}  // namespace tarvo::test

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace tarvo::test;
  if (clsid == kStandInRendererClass) return stand_in_factory.QueryInterface(iid, out);
  if (clsid == kLostDeviceRendererClass) return lost_device_factory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
