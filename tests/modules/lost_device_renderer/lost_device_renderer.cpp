/*
 * Serves one audio renderer to COM: DllGetClassObject hands out a static factory, which makes a
 * new LostDeviceRenderer for each request. Samples that reach the renderer are appended to a file.
 * A flag shared by the whole process picks the one renderer that reports a lost device once enough
 * bytes have been written.
 */
#include "modules/lost_device_renderer/lost_device_renderer.h"

#include <atomic>
#include <fstream>

#include "core/unknown.h"
#include "filter_base/base_renderer.h"
#include "filter_base/sample_data.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;

std::atomic<bool> g_device_lost = false;

class LostDeviceRenderer : public Extends<BaseRenderer, IAMFilterMiscFlags> {
 public:
  // The exchange returns the flag's former value, so exactly one renderer sees false, even if two
  // are made at once.
  LostDeviceRenderer() : Extends(/*lead_time=*/0), loses_device_(!g_device_lost.exchange(true)) {}

  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  HRESULT CheckMediaType(const MediaType& type) override {
    const bool pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                     type.wave_format() != nullptr;
    return pcm ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }

  // Runs on the streaming thread, as a device error would surface.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Samples after the loss are dropped but still succeed, so the loss shows as the event and not
    // as a failed delivery.
    if (lost_) return S_OK;
    const auto data = SampleData(sample);
    out_.write(reinterpret_cast<const char*>(data.data()), data.size());
    out_.flush();
    rendered_ += data.size();
    // Checked after writing, so the sample that crosses the limit is kept whole. With samples of
    // 17640 bytes, the fifth reaches 88200 and raises the event.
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
  std::ofstream out_{kLostDeviceOutputFile, std::ios::binary | std::ios::app};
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
    // The temporary pointer lets go when the statement ends. The caller's reference comes from
    // QueryInterface, and if that fails, the renderer is destroyed.
    return MakeCom<LostDeviceRenderer>()->QueryInterface(iid, out);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace
}  // namespace tarvo::test

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != tarvo::test::kLostDeviceRendererClass) return CLASS_E_CLASSNOTAVAILABLE;
  return tarvo::test::factory.QueryInterface(iid, out);
}

// The library stays loaded, so the static factory and the flag last as long as the process.
extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
