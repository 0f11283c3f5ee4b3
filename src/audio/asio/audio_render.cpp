#include "audio/asio/audio_render.h"

#include <mmreg.h>

#include "base/hresult.h"
#include "filter_base/base_renderer.h"
#include "filter_base/reference_clock.h"
#include "filter_base/sample_data.h"

namespace tarvo {
namespace {

// The sound that is kept queued, so that the output does not run dry when the streaming thread is
// late.
constexpr REFERENCE_TIME kLeadTime = 100 * kUnitsPerMillisecond;

class AudioRender final
    : public Extends<base_classes_port::BaseRenderer, WithoutIid<IBasicAudio>, IAMFilterMiscFlags> {
 public:
  explicit AudioRender(std::unique_ptr<IOutput> output)
      : Extends(kLeadTime), output_(std::move(output)) {}

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (out && iid == IID_IBasicAudio) return ReturnInterface<IBasicAudio>(this, out);
    if (out && iid == IID_IReferenceClock) return ReturnInterface<IReferenceClock>(&clock_, out);
    return Extends::NonDelegatingQueryInterface(iid, out);
  }

  STDMETHODIMP Stop() override {
    base::AutoLock hold(lock());
    const HRESULT result = BaseRenderer::Stop();
    output_->Close();
    return result;
  }

  // The graph waits for the end of the streams of the filters that say this.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // IBasicAudio.
  STDMETHODIMP put_Volume(long) override { return S_OK; }
  STDMETHODIMP get_Volume(long* volume) override { return AnswerZero(volume, S_OK); }
  STDMETHODIMP put_Balance(long) override { return S_FALSE; }
  STDMETHODIMP get_Balance(long* balance) override { return AnswerZero(balance, S_FALSE); }

  // IDispatch.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

 private:
  static HRESULT AnswerZero(long* out, HRESULT result) {
    if (!out) return S_OK;
    *out = 0;
    return result;
  }

  HRESULT CheckMediaType(const MediaType& type) override {
    const WAVEFORMATEX* wave = type.wave_format();
    if (!wave || type.majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* extensible = type.FormatAs<WAVEFORMATEXTENSIBLE>();
    const bool is_integer = wave->wFormatTag == WAVE_FORMAT_PCM ||
                            (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && extensible &&
                             extensible->SubFormat == MEDIASUBTYPE_PCM);
    // The output is opened for the connection's format, and cannot follow a change.
    const bool is_change = !IsStopped() && PcmFormat::FromMediaType(type) != format_;
    return is_integer && !is_change ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CompleteConnect(const MediaType& type) override {
    format_ = PcmFormat::FromMediaType(type);
    if (!format_ || type.wave_format()->wFormatTag != WAVE_FORMAT_PCM)
      return VFW_E_UNSUPPORTED_AUDIO;
    return output_->Open(*format_);
  }

  HRESULT DoRenderSample(IMediaSample* sample) override {
    const std::span<const std::byte> pcm = SampleData(sample);
    const HRESULT result = pcm.empty() ? S_OK : output_->Write(pcm);
    if (SUCCEEDED(result)) return S_OK;
    NotifyEvent(EC_ERRORABORT, result);
    return result;
  }

  void OnStartPlaying() override { output_->Start(); }
  void OnStopPlaying() override { output_->Stop(); }
  void OnFlushed() override { output_->Flush(); }
  void OnEndOfStream() override { output_->Drain(); }

  const std::unique_ptr<IOutput> output_;
  std::optional<PcmFormat> format_;
  base_classes_port::ReferenceClock clock_{owner()};
};

}  // namespace

ComPtr<IBaseFilter> CreateAudioRender(std::unique_ptr<IOutput> output) {
  return MakeCom<AudioRender>(std::move(output));
}

}  // namespace tarvo
