#include "video/renderer_processing.h"

#include <d3d9.h>
#include <dvdmedia.h>
#include <evr.h>
#include <evr9.h>
#include <vmr9.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "base/byte_reader.h"
#include "base/com_ptr.h"
#include "base/hresult.h"
#include "filter_base/media_type.h"
#include "filter_base/pin_walkers.h"
#include "video/video_format.h"

namespace tarvo {
namespace {

constexpr size_t kAvgTimePerFrame = offsetof(VIDEOINFOHEADER, AvgTimePerFrame);
static_assert(kAvgTimePerFrame == 40);

HRESULT SelectEVRVideoProcessorMode(IMFGetService* service) {
  ComPtr<IMFVideoProcessor> processor;
  RETURN_IF_FAILED(service->GetService(MR_VIDEO_MIXER_SERVICE, __uuidof(IMFVideoProcessor),
                                       processor.PutVoid()));
  UINT count = 0;
  GUID* listed = nullptr;
  RETURN_IF_FAILED(processor->GetAvailableVideoProcessorModes(&count, &listed));
  const base::CoTaskMemPtr<GUID> owned(listed);
  std::vector<ProcessorModeCaps> modes;
  for (UINT i = 0; i < count && listed; ++i) {
    DXVA2_VideoProcessorCaps caps = {};
    if (FAILED(processor->GetVideoProcessorCaps(&listed[i], &caps))) return S_FALSE;
    modes.push_back({listed[i], caps.DeviceCaps});
  }
  SortProcessorModes(modes);
  HRESULT result = S_FALSE;
  for (ProcessorModeCaps& mode : modes) {
    result = processor->SetVideoProcessorMode(&mode.mode);
    if (SUCCEEDED(result)) break;
  }
  return result;
}

VMR9VideoDesc DescribeVideo(const MediaType& type) {
  VMR9VideoDesc desc = {.dwSize = sizeof(VMR9VideoDesc)};
  if (type.formattype != FORMAT_VideoInfo && type.formattype != FORMAT_VideoInfo2) return desc;
  ByteReader in(type.format());
  in.Seek(kAvgTimePerFrame);
  const auto frame_duration = static_cast<REFERENCE_TIME>(in.UintLE(8));
  BITMAPINFOHEADER bitmap;
  if (!in.ok() || frame_duration == 0 || !GetVideoBitmapInfoHeader(type, &bitmap)) return desc;
  const Fraction rate = FrameRateOf(frame_duration);
  desc.dwSampleWidth = bitmap.biWidth;
  desc.dwSampleHeight = bitmap.biHeight;
  desc.dwFourCC = bitmap.biCompression;
  desc.InputSampleFreq = {rate.numerator, rate.denominator};
  desc.OutputFrameFreq = desc.InputSampleFreq;
  return desc;
}

HRESULT SelectVMR9DeinterlaceMode(IVMRDeinterlaceControl9* control, const MediaType& type) {
  VMR9VideoDesc desc = DescribeVideo(type);
  DWORD count = 0;
  RETURN_IF_FAILED(control->GetNumberOfDeinterlaceModes(&desc, &count, nullptr));
  std::vector<GUID> listed(count);
  if (count > 0)
    RETURN_IF_FAILED(control->GetNumberOfDeinterlaceModes(&desc, &count, listed.data()));
  listed.resize(std::min<size_t>(count, listed.size()));
  std::vector<GUID> line_replicating;
  std::vector<GUID> others;
  for (GUID& mode : listed) {
    VMR9DeinterlaceCaps caps = {.dwSize = sizeof(VMR9DeinterlaceCaps)};
    if (FAILED(control->GetDeinterlaceModeCaps(&mode, &desc, &caps))) continue;
    (caps.DeinterlaceTechnology & DeinterlaceTech9_BOBLineReplicate ? line_replicating : others)
        .push_back(mode);
  }
  line_replicating.insert(line_replicating.end(), others.begin(), others.end());
  for (GUID& mode : line_replicating) {
    if (SUCCEEDED(control->SetDeinterlaceMode(0xFFFFFFFF, &mode))) break;
  }
  return S_OK;
}

}  // namespace

void SortProcessorModes(std::span<ProcessorModeCaps> modes) {
  std::stable_sort(modes.begin(), modes.end(),
                   [](const auto& a, const auto& b) { return a.device_caps < b.device_caps; });
}

Fraction FrameRateOf(REFERENCE_TIME frame_duration) {
  const auto denominator = static_cast<uint32_t>(frame_duration);
  if (denominator == 0) return {};
  const uint32_t divisor = std::gcd(10'000'000u, denominator);
  return {10'000'000u / divisor, denominator / divisor};
}

HRESULT ConfigureRendererVideoProcessing(IBaseFilter* renderer) {
  if (!renderer) return E_POINTER;
  ComPtr<IPin> input;
  HRESULT result = GetFirstPinByDirection(&input, renderer, PINDIR_INPUT);
  if (result != S_OK) return FAILED(result) ? result : E_FAIL;
  MediaType type;
  result = input->ConnectionMediaType(type.Receive());
  if (result != S_OK) return FAILED(result) ? result : E_FAIL;
  if (type.majortype != MEDIATYPE_Video) return S_FALSE;
  if (const auto service = base::Query<IMFGetService>(renderer)) {
    return SelectEVRVideoProcessorMode(service.get());
  }
  if (const auto control = base::Query<IVMRDeinterlaceControl9>(renderer)) {
    return SelectVMR9DeinterlaceMode(control.get(), type);
  }
  // The mixing renderer 7 keeps its own deinterlacing.
  ComPtr<IUnknown> vmr7;
  return SUCCEEDED(renderer->QueryInterface(IID_IVMRDeinterlaceControl, vmr7.PutVoid())) ? S_OK
                                                                                         : S_FALSE;
}

}  // namespace tarvo
