#pragma once

#include <dshow.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/com_ptr.h"

namespace tarvo {

// The audio output devices that the host chooses from: the DirectShow audio renderers, the default
// DirectSound device first, then the ASIO drivers. It never changes, so any thread may read it.
class OutputDeviceList {
 public:
  struct Device {
    std::wstring name;
    bool is_asio = false;
    // Makes the device's renderer filter; null on failure.
    std::function<ComPtr<IBaseFilter>()> create;
  };

  // The process-wide list, enumerated on first use.
  static const OutputDeviceList& Get();

  // Enumerates the system's devices.
  OutputDeviceList();
  explicit OutputDeviceList(std::vector<Device> devices);

  // At least 1: a system without devices still has a nameless one, the default renderer.
  int count() const { return static_cast<int>(devices_.size()); }

  // Nothing for an index outside the list.
  std::optional<std::wstring> GetOutputDeviceName(int index) const;
  bool IsASIOOutputDevice(int index) const;
  // The default renderer stands in for a device that cannot be created. Null for an index outside
  // the list, and when there is no default renderer either.
  ComPtr<IBaseFilter> CreateOutputDevice(int index) const;

  // The first device with exactly this name.
  std::optional<int> Find(std::wstring_view name) const;

 private:
  bool Contains(int index) const { return index >= 0 && index < count(); }

  std::vector<Device> devices_;
};

// The DirectSound renderer, else the waveOut renderer, else null.
ComPtr<IBaseFilter> CreateDefaultAudioRenderer();

// The selection in OutputDeviceState, by name. An unknown name changes nothing and gives false; a
// selection outside the list has the empty name.
bool SelectOutputDeviceByName(std::wstring_view name);
std::wstring GetSelectedOutputDeviceName();

}  // namespace tarvo
