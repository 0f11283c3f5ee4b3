#include "player/player_config.h"

#include <algorithm>
#include <numeric>

#include "audio/devices/output_device_list.h"

namespace tarvo {
namespace {

const OutputDeviceList& Devices() { return OutputDeviceList::Get(); }

}  // namespace

int PlayerConfig::GetOutputDevices(int* indices, int max) {
  if (max < 0) return -1;
  if (!indices) return Devices().count();
  const int count = std::min(Devices().count(), max);
  std::iota(indices, indices + count, 0);
  return count;
}

int PlayerConfig::GetOutputDeviceName(int index, wchar_t* buffer, int size) {
  const std::optional<std::wstring> name = Devices().GetOutputDeviceName(index);
  if (!name || size < 0) return -1;
  const int needed = static_cast<int>(name->size()) + 1;
  if (!buffer) return needed;
  const int copied = std::min(needed, size);
  std::copy_n(name->c_str(), copied, buffer);
  return copied * sizeof(wchar_t);
}

int PlayerConfig::GetOutputDeviceInfo(int, OutputDeviceInfo* info, int) {
  if (info) *info = {};
  return 1;
}

void PlayerConfig::GetSelectedOutputDevice(int* index, int* zero) {
  if (index) *index = OutputDeviceState::Get().selected_device();
  if (zero) *zero = 0;
}

// An index outside the list is refused, and selects the first device: none is ever stored.
bool PlayerConfig::SelectOutputDevice(int index, int) {
  const bool exists = index >= 0 && index < Devices().count();
  OutputDeviceState::Get().set_selected_device(exists ? index : 0);
  return exists;
}

void PlayerConfig2::EnumOutputDevices(IWideStringReceiver* receiver) {
  if (!receiver) return;
  for (int index = 0; index < Devices().count(); ++index) {
    if (const auto name = Devices().GetOutputDeviceName(index))
      receiver->ReceiveItem(name->c_str());
  }
}

bool PlayerConfig2::GetSelectedOutputDeviceName(IWideStringReceiver* receiver) {
  if (receiver) receiver->ReceiveValue(tarvo::GetSelectedOutputDeviceName().c_str());
  return receiver != nullptr;
}

bool PlayerConfig2::SelectOutputDeviceByName(const wchar_t* name) {
  return name && tarvo::SelectOutputDeviceByName(name);
}

void PlayerConfig2::GetVideoRenderer(CLSID* renderer, int* mode) {
  const VideoRendererChoice choice = OutputDeviceState::Get().GetVideoRenderer();
  if (renderer) *renderer = choice.clsid;
  if (mode) *mode = static_cast<int>(choice.mode);
}

bool PlayerConfig2::SetDataFolder(const wchar_t* path) {
  return path && PlayerSettings::Get().SetDataFolder(path);
}

}  // namespace tarvo
