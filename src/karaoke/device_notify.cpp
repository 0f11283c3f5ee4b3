#include "karaoke/device_notify.h"

#include <optional>

#include "base/hresult.h"
#include "base/scope_exit.h"
#include "base/windows_version.h"

namespace tarvo {
namespace {

// PKEY_Device_FriendlyName, which the toolchain's libraries do not define.
constexpr PROPERTYKEY kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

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
  ComPtr<IPropertyStore> properties;
  RETURN_IF_FAILED(device->OpenPropertyStore(STGM_READ, &properties));
  PROPVARIANT value{};
  RETURN_IF_FAILED(properties->GetValue(kFriendlyNameKey, &value));
  const base::ScopeExit clear([&value] { PropVariantClear(&value); });
  if (value.vt != VT_LPWSTR || !value.pwszVal) return E_FAIL;
  name = value.pwszVal;
  return S_OK;
}

}  // namespace tarvo
