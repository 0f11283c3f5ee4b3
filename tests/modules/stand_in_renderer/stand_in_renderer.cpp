/*
 * Serves three audio renderers to COM, picked by class ID in DllGetClassObject, each through its
 * own static factory. Two are the same class, StandInRenderer, which appends the PCM it receives
 * to a file; its constructor argument decides the file and whether the device may be lost. The
 * third, FadingRenderer, discards the sound and logs its state changes, flushes and volume
 * settings instead. The loss flag and the log are shared by the renderers of the process.
 */
#include "modules/stand_in_renderer/stand_in_renderer.h"

#include <amaudio.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "core/unknown.h"
#include "filter_base/base_renderer.h"
#include "filter_base/sample_data.h"
#include "support/class_factory.h"

namespace tarvo::test {
namespace {

using namespace base_classes_port;

// Set by the first renderer that may be lost, and not cleared again.
std::atomic<bool> g_device_lost = false;

// Plays in real time by the graph's clock, as a sound card would.
class StandInRenderer : public Extends<BaseRenderer, IAMFilterMiscFlags> {
 public:
  // The && stops at false, so a renderer that may not be lost leaves the flag for one that may. A
  // second renderer that may be lost finds the flag set and plays on, appending to the same file
  // as the first.
  explicit StandInRenderer(bool may_be_lost)
      : Extends(/*lead_time=*/0),
        loses_device_(may_be_lost && !g_device_lost.exchange(true)),
        out_(may_be_lost ? kLostDeviceOutputFile : kStandInOutputFile,
             std::ios::binary | std::ios::app) {}

  // The graph waits for the end of the streams of the filters that say this.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  HRESULT CheckMediaType(const MediaType& type) override {
    // Only the PCM subtype with a wave format block is taken. S_FALSE refuses the type without
    // counting as an error.
    const bool pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                     type.wave_format() != nullptr;
    return pcm ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }

  // Runs on the streaming thread, where a device error comes to light.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Once the device is lost, samples are swallowed with S_OK, so the stream keeps flowing and
    // the abort event alone carries the news.
    if (lost_) return S_OK;
    const auto data = SampleData(sample);
    out_.write(reinterpret_cast<const char*>(data.data()), data.size());
    // Flushed after each sample, so the file can be read while the graph is still running.
    out_.flush();
    rendered_ += data.size();
    // The count includes the sample just written, so the file may end a little past the limit.
    // Setting lost_ first means the event is raised only once.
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
  // Not reset by a stop or a seek, so the limit counts all the bytes this renderer has written.
  size_t rendered_ = 0;
  std::ofstream out_;
};

constexpr IID kIidAMDirectSound = {
    0x546F4260, 0xD53E, 0x11CF, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};

// The file is opened and closed for each line, so a line is on hand for a reader as soon as Write
// returns. The lock covers this, since transport calls and flushes may come from different
// threads.
class FadingLog {
 public:
  void Write(const std::string& line) {
    std::lock_guard hold(mutex_);
    std::ofstream(kFadingLogFile, std::ios::app | std::ios::binary) << line << '\n';
  }

 private:
  std::mutex mutex_;
};

FadingLog fading_log;

// Looks to its graph like a DirectSound renderer with a volume control, so that a fade can be read
// back from the log as a list of steps in order.
class FadingRenderer : public Extends<BaseRenderer, WithoutIid<IBasicAudio>,
                                      WithoutIid<IAMDirectSound>, IAMFilterMiscFlags> {
 public:
  FadingRenderer() : Extends(/*lead_time=*/0) {}

  // These two interfaces are matched here by hand, as their bases are wrapped in WithoutIid; other
  // requests go on to the base. ReturnInterface is given the interface type, so the caller gets
  // the pointer to the right base.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IBasicAudio) return ReturnInterface<IBasicAudio>(this, out);
    if (out && iid == kIidAMDirectSound) return ReturnInterface<IAMDirectSound>(this, out);
    return Extends::NonDelegatingQueryInterface(iid, out);
  }
  // Claims the system renderer's class, so code that recognises a DirectSound renderer by its
  // class ID accepts this one.
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_DSoundRender;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  STDMETHODIMP Run(REFERENCE_TIME start) override {
    // Written before the base class acts, as in Pause and Stop, so the log shows the order of the
    // requests, even of one that then fails.
    fading_log.Write("run");
    return BaseRenderer::Run(start);
  }
  STDMETHODIMP Pause() override {
    fading_log.Write("pause");
    return BaseRenderer::Pause();
  }
  STDMETHODIMP Stop() override {
    fading_log.Write("stop");
    return BaseRenderer::Stop();
  }

  // IBasicAudio.
  STDMETHODIMP put_Volume(long volume) override {
    // DirectShow volumes are hundredths of a decibel, from -10000 for silence to 0 for full. A
    // value outside, such as 1, leaves both the volume and the log as they were.
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    volume_ = volume;
    fading_log.Write("volume " + std::to_string(volume));
    return S_OK;
  }
  STDMETHODIMP get_Volume(long* volume) override {
    if (!volume) return E_POINTER;
    *volume = volume_;
    return S_OK;
  }
  // Accepted but not kept: get_Balance reports the centre whatever was set.
  STDMETHODIMP put_Balance(long) override { return S_OK; }
  STDMETHODIMP get_Balance(long* balance) override {
    if (!balance) return E_POINTER;
    *balance = 0;
    return S_OK;
  }
  // The IDispatch part of IBasicAudio, which only scripting callers need.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

  // IAMDirectSound: only the focus window, which a renderer that has a device answers.
  STDMETHODIMP GetDirectSoundInterface(IDirectSound**) override { return E_NOTIMPL; }
  STDMETHODIMP GetPrimaryBufferInterface(IDirectSoundBuffer**) override { return E_NOTIMPL; }
  STDMETHODIMP GetSecondaryBufferInterface(IDirectSoundBuffer**) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseDirectSoundInterface(IDirectSound*) override { return E_NOTIMPL; }
  STDMETHODIMP ReleasePrimaryBufferInterface(IDirectSoundBuffer*) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseSecondaryBufferInterface(IDirectSoundBuffer*) override { return E_NOTIMPL; }
  STDMETHODIMP SetFocusWindow(HWND, WINBOOL) override { return S_OK; }
  // Reports no focus window and sound that is heard in the background, whatever SetFocusWindow was
  // given.
  STDMETHODIMP GetFocusWindow(HWND* window, WINBOOL* audible) override {
    if (!window || !audible) return E_POINTER;
    *window = nullptr;
    *audible = TRUE;
    return S_OK;
  }

 private:
  HRESULT CheckMediaType(const MediaType& type) override {
    const bool pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                     type.wave_format() != nullptr;
    return pcm ? S_OK : S_FALSE;
  }
  HRESULT CompleteConnect(const MediaType&) override { return S_OK; }
  // The sound is dropped, so this renderer leaves no PCM file, only its log.
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  void OnEndOfStream() override {}
  void OnFlushed() override { fading_log.Write("flush"); }
  void OnStartPlaying() override {}
  void OnStopPlaying() override {}

  // Atomic, so the volume can be set on one thread and read on another.
  std::atomic<long> volume_ = 0;
};

// As in the two factories below, the temporary pointer releases the renderer at the end of the
// statement, and only the reference that QueryInterface gave the caller keeps it alive.
ClassFactory fading_factory([](REFIID iid, void** out) {
  return MakeCom<FadingRenderer>()->QueryInterface(iid, out);
});

ClassFactory stand_in_factory([](REFIID iid, void** out) {
  return MakeCom<StandInRenderer>(/*may_be_lost=*/false)->QueryInterface(iid, out);
});
ClassFactory lost_device_factory([](REFIID iid, void** out) {
  return MakeCom<StandInRenderer>(/*may_be_lost=*/true)->QueryInterface(iid, out);
});

}  // namespace
}  // namespace tarvo::test

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  using namespace tarvo::test;
  if (clsid == kStandInRendererClass) return stand_in_factory.QueryInterface(iid, out);
  if (clsid == kLostDeviceRendererClass) return lost_device_factory.QueryInterface(iid, out);
  if (clsid == kFadingRendererClass) return fading_factory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Refusing to unload keeps the factories, the log's lock and the loss flag in place between
// graphs.
extern "C" HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
