#include "karaoke/device_notify.h"

#include <optional>

#include "base/hresult.h"
#include "base/windows_version.h"
#include "karaoke/endpoints.h"

namespace tarvo {
namespace {

std::optional<DeviceNotify::DeviceState> ToDeviceState(DWORD endpoint_state) {
  using enum DeviceNotify::DeviceState;
  switch (endpoint_state) {
    case DEVICE_STATE_ACTIVE:
      return kActive;
    case DEVICE_STATE_DISABLED:
      return kDisabled;
    case DEVICE_STATE_NOTPRESENT:
      return kNotPresent;
    case DEVICE_STATE_UNPLUGGED:
      return kUnplugged;
    default:
      return std::nullopt;
  }
}

}  // namespace

bool DeviceNotify::Register() {
  return !enumerator_ && base::IsVistaOrLater() &&
         SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IMMDeviceEnumerator), enumerator_.PutVoid())) &&
         enumerator_->RegisterEndpointNotificationCallback(this) == S_OK;
}

void DeviceNotify::Unregister() {
  if (enumerator_) enumerator_->UnregisterEndpointNotificationCallback(this);
  enumerator_.reset();
}

HRESULT DeviceNotify::OnDeviceStateChanged(const wchar_t* device_id, DWORD new_state) {
  const std::optional<DeviceState> state = ToDeviceState(new_state);
  if (std::wstring name; state && SUCCEEDED(GetFriendlyName(device_id, name))) {
    callback_.OnDeviceStateChanged(device_id, name.c_str(), *state);
  }
  return S_OK;
}

HRESULT DeviceNotify::GetFriendlyName(const wchar_t* device_id, std::wstring& name) const {
  if (!enumerator_) return E_FAIL;
  ComPtr<IMMDevice> device;
  RETURN_IF_FAILED(enumerator_->GetDevice(device_id, &device));
  return ReadFriendlyName(*device, name);
}

}  // namespace tarvo
