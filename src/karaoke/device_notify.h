#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <string>

#include "core/unknown.h"

namespace tarvo {

// Tells its owner, by name, of audio endpoints that come and go.
class DeviceNotify : public Unknown<IMMNotificationClient> {
 public:
  enum class DeviceState { kActive = 0, kDisabled = 1, kNotPresent = 2, kUnplugged = 3 };

  class DeviceNotifyCallBack {
   public:
    // Called on a thread of the system.
    virtual void OnDeviceStateChanged(const wchar_t* device_id, const wchar_t* friendly_name,
                                      DeviceState state) = 0;

   protected:
    ~DeviceNotifyCallBack() = default;
  };

  explicit DeviceNotify(DeviceNotifyCallBack& callback) : callback_(callback) {}

  // The system takes no reference, so the owner unregisters before it lets go of this object.
  bool Register();
  void Unregister();

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(const wchar_t* device_id,
                                                 DWORD new_state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(const wchar_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(const wchar_t*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, const wchar_t*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(const wchar_t*, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  HRESULT GetFriendlyName(const wchar_t* device_id, std::wstring& name) const;

  DeviceNotifyCallBack& callback_;
  ComPtr<IMMDeviceEnumerator> enumerator_;
};

}  // namespace tarvo
