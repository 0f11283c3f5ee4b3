#include "karaoke/endpoints.h"

#include <audioclient.h>

#include "base/com_ptr.h"
#include "base/hresult.h"
#include "base/scope_exit.h"

namespace tarvo {
namespace {

// PKEY_Device_FriendlyName, which the toolchain's libraries do not define.
constexpr PROPERTYKEY kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

ComPtr<IMMDevice> FindEndpoint(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                               const std::wstring& name) {
  ComPtr<IMMDeviceCollection> endpoints;
  UINT count = 0;
  if (SUCCEEDED(enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &endpoints)) &&
      SUCCEEDED(endpoints->GetCount(&count))) {
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> endpoint;
      std::wstring endpoint_name;
      if (SUCCEEDED(endpoints->Item(i, &endpoint)) &&
          SUCCEEDED(ReadFriendlyName(*endpoint, endpoint_name)) && endpoint_name == name) {
        return endpoint;
      }
    }
  }
  ComPtr<IMMDevice> fallback;
  enumerator.GetDefaultAudioEndpoint(flow, eConsole, &fallback);
  return fallback;
}

}  // namespace

HRESULT ReadFriendlyName(IMMDevice& device, std::wstring& name) {
  ComPtr<IPropertyStore> properties;
  RETURN_IF_FAILED(device.OpenPropertyStore(STGM_READ, &properties));
  PROPVARIANT value{};
  RETURN_IF_FAILED(properties->GetValue(kFriendlyNameKey, &value));
  const base::ScopeExit clear([&value] { PropVariantClear(&value); });
  if (value.vt != VT_LPWSTR || !value.pwszVal) return E_FAIL;
  name = value.pwszVal;
  return S_OK;
}

int64_t EndpointStreamLatency(EDataFlow flow, const std::wstring& name) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IMMDeviceEnumerator), enumerator.PutVoid()))) {
    return 0;
  }
  const ComPtr<IMMDevice> endpoint = FindEndpoint(*enumerator, flow, name);
  ComPtr<IAudioClient> client;
  if (!endpoint || FAILED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                             client.PutVoid()))) {
    return 0;
  }
  WAVEFORMATEX* format = nullptr;
  if (FAILED(client->GetMixFormat(&format))) return 0;
  const base::ScopeExit free_format([format] { CoTaskMemFree(format); });
  REFERENCE_TIME latency = 0;
  if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, format, nullptr)) ||
      FAILED(client->GetStreamLatency(&latency))) {
    return 0;
  }
  return latency;
}

}  // namespace tarvo
