#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// An output and a capture device of the same name share a record, and so do the two primary
// drivers, as "Default Device". An ID is there for each direction that the device has; the primary
// drivers' is GUID_NULL.
struct DirectSoundDeviceRecord {
  std::wstring name;
  std::optional<GUID> output_id;
  std::optional<GUID> capture_id;
};

// The output devices in the system's order, then the capture devices that are not among them.
std::vector<DirectSoundDeviceRecord> EnumerateDirectSoundDevices();

}  // namespace tarvo
