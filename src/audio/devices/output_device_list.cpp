/*
 * Gathers the DirectShow audio renderers and then the ASIO drivers into one list, and makes
 * renderer filters from it by index. Each entry carries a closure, which CreateOutputDevice calls
 * when the filter is wanted. The list is built under the device lock; the constructor then fills
 * an empty one and moves the default device to the front. OutputDeviceState keeps the selection as
 * an index into this list, and the last two functions translate it from and to a name.
 */
#include "audio/devices/output_device_list.h"

#include <algorithm>

#include "audio/asio/asio_driver_list.h"
#include "audio/asio/asio_output.h"
#include "audio/asio/audio_render.h"
#include "audio/devices/audio_device_lock.h"
#include "base/scope_exit.h"
#include "core/output_device_state.h"
#include "core/singleton.h"
#include "runtime/create_instance.h"

namespace tarvo {
namespace {

using Device = OutputDeviceList::Device;

constexpr std::wstring_view kDefaultDeviceName = L"Default DirectSound Device";

std::optional<std::wstring> ReadFriendlyName(IMoniker& moniker) {
  ComPtr<IPropertyBag> properties;
  if (FAILED(moniker.BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.PutVoid())))
    return std::nullopt;
  VARIANT name;
  VariantInit(&name);
  // The string that Read hands over belongs to the caller, so the variant is cleared on each way
  // out, after the name has been copied.
  const base::ScopeExit clear([&] { VariantClear(&name); });
  if (FAILED(properties->Read(L"FriendlyName", &name, nullptr)) || name.vt != VT_BSTR)
    return std::nullopt;
  // A BSTR carries its own length; a null one counts as empty and gives an empty name.
  return std::wstring(name.bstrVal, name.bstrVal + SysStringLen(name.bstrVal));
}

ComPtr<IBaseFilter> BindToFilter(IMoniker& moniker) {
  ComPtr<IBaseFilter> filter;
  if (FAILED(moniker.BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid())))
    return nullptr;
  return filter;
}

// Null when the category is empty or cannot be read.
ComPtr<IEnumMoniker> EnumerateRenderers() {
  ComPtr<ICreateDevEnum> categories;
  ComPtr<IEnumMoniker> renderers;
  CoCreateInstanceWithFallback(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, categories.PutVoid());
  // For an empty category this succeeds with S_FALSE and gives no enumerator, so the pointer is
  // what tells, not the result.
  if (categories) categories->CreateClassEnumerator(CLSID_AudioRendererCategory, &renderers, 0);
  return renderers;
}

std::vector<Device> BuildOutputDeviceList() {
  base::AutoLock hold(GetAudioDeviceLock());
  const ComPtr<IEnumMoniker> renderers = EnumerateRenderers();
  if (!renderers) return {};

  std::vector<Device> devices;
  for (ComPtr<IMoniker> moniker; renderers->Next(1, &moniker, nullptr) == S_OK;) {
    // A renderer whose name cannot be read is left out. The closure's own copy of the pointer
    // keeps the moniker alive as long as the entry.
    if (const auto name = ReadFriendlyName(*moniker))
      devices.push_back({.name = *name, .create = [moniker] { return BindToFilter(*moniker); }});
  }
  for (const ASIODriverEntry& driver : GetASIODrivers()) {
    // The driver entry is copied, as the closure is called after this loop has ended.
    const auto create = [driver] {
      return CreateAudioRender(std::make_unique<ASIOOutput>(driver));
    };
    devices.push_back({.name = driver.name, .is_asio = true, .create = create});
  }
  return devices;
}

}  // namespace

const OutputDeviceList& OutputDeviceList::Get() { return Singleton<OutputDeviceList>::Get(); }

OutputDeviceList::OutputDeviceList() : OutputDeviceList(BuildOutputDeviceList()) {}

OutputDeviceList::OutputDeviceList(std::vector<Device> devices) : devices_(std::move(devices)) {
  // From here on index 0 exists, whatever the enumeration found.
  if (devices_.empty()) devices_.push_back({.name = {}, .create = &CreateDefaultAudioRenderer});
  // The others keep their order: with the default device D at index 2, A B D C becomes D A B C.
  if (const auto index = Find(kDefaultDeviceName))
    std::rotate(devices_.begin(), devices_.begin() + *index, devices_.begin() + *index + 1);
}

std::optional<std::wstring> OutputDeviceList::GetOutputDeviceName(int index) const {
  return Contains(index) ? std::optional(devices_[index].name) : std::nullopt;
}

bool OutputDeviceList::IsASIOOutputDevice(int index) const {
  return Contains(index) && devices_[index].is_asio;
}

ComPtr<IBaseFilter> OutputDeviceList::CreateOutputDevice(int index) const {
  if (!Contains(index)) return nullptr;
  const ComPtr<IBaseFilter> renderer = devices_[index].create();
  return renderer ? renderer : CreateDefaultAudioRenderer();
}

// When two devices share a name, the second can be had by index alone, not through
// SelectOutputDeviceByName.
std::optional<int> OutputDeviceList::Find(std::wstring_view name) const {
  const auto found = std::ranges::find(devices_, name, &Device::name);
  if (found == devices_.end()) return std::nullopt;
  return static_cast<int>(found - devices_.begin());
}

ComPtr<IBaseFilter> CreateDefaultAudioRenderer() {
  for (const CLSID& class_id : {CLSID_DSoundRender, CLSID_AudioRender}) {
    ComPtr<IBaseFilter> renderer;
    if (SUCCEEDED(CoCreateInstanceWithFallback(class_id, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                               renderer.PutVoid()))) {
      return renderer;
    }
  }
  return nullptr;
}

bool SelectOutputDeviceByName(std::wstring_view name) {
  const std::optional<int> index = OutputDeviceList::Get().Find(name);
  if (index) OutputDeviceState::Get().set_selected_device(*index);
  return index.has_value();
}

std::wstring GetSelectedOutputDeviceName() {
  const int selected = OutputDeviceState::Get().selected_device();
  return OutputDeviceList::Get().GetOutputDeviceName(selected).value_or(std::wstring());
}

}  // namespace tarvo
