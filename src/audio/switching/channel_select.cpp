/*
 * Overwrites one channel of each stereo frame with the other, in the sample's own buffer, so that
 * both sides play the same sound. SetMode stores the choice in an atomic, which Transform reads as
 * it streams; CheckInputType settles beforehand that the sound is two-channel PCM.
 */
#include "audio/switching/channel_select.h"

#include <algorithm>
#include <atomic>

#include "filter_base/sample_data.h"
#include "filter_base/trans_in_place_filter.h"

namespace tarvo {
namespace {

constexpr uint8_t kChannels = 2;

// Works on the upstream streaming thread.
class ChannelSelect final : public Extends<base_classes_port::TransInPlaceFilter, IChannelSelect> {
 public:
  ChannelSelect() : Extends(GUID_NULL) {}

  STDMETHODIMP GetChannelCount(uint8_t* count) override {
    if (!count) return E_POINTER;
    *count = kChannels;
    return S_OK;
  }

  STDMETHODIMP SetMode(int8_t mode) override {
    if (mode != kUnchanged && mode != kLeft && mode != kRight) return E_FAIL;
    mode_ = mode;
    return S_OK;
  }

  STDMETHODIMP GetMode(int8_t* mode) override {
    if (!mode) return E_POINTER;
    *mode = mode_;
    return S_OK;
  }

  HRESULT CheckInputType(const MediaType& type) override {
    const WAVEFORMATEX* wave = type.wave_format();
    // At least 8 bits keeps the width in Transform above zero; with zero its loop would not
    // advance.
    const bool stereo_pcm = type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM &&
                            wave && wave->nChannels == kChannels && wave->wBitsPerSample >= 8;
    return stereo_pcm ? S_OK : E_FAIL;
  }

  HRESULT Transform(IMediaSample* sample) override {
    if (mode_ == kUnchanged) return S_OK;
    const size_t width = input().media_type().wave_format()->wBitsPerSample / 8;
    // The mode is read for each frame, so that a change takes effect from the next one.
    for (auto rest = SampleData(sample); rest.size() >= kChannels * width;
         rest = rest.subspan(kChannels * width)) {
      // Read once into a local, since SetMode may change it between the test and the choice.
      const int8_t heard = mode_;
      if (heard == kUnchanged) continue;
      const size_t from = heard == kLeft ? 0 : width;
      // With 16-bit samples the width is 2: kLeft copies bytes 0-1 over 2-3, kRight copies 2-3
      // over 0-1.
      std::copy_n(rest.begin() + from, width, rest.begin() + (width - from));
    }
    return S_OK;
  }

 private:
  std::atomic<int8_t> mode_ = kUnchanged;
};

}  // namespace

ComPtr<IBaseFilter> CreateChannelSelect() { return MakeCom<ChannelSelect>(); }

}  // namespace tarvo
