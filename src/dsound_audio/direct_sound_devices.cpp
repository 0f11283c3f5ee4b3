/*
 * Lists the DirectSound devices by running the system's output and capture enumerations one after
 * the other into the same records. AddDevice is the callback of both; its template argument
 * selects which ID it fills in, and the name decides whether a device joins an earlier record.
 */
#include "dsound_audio/direct_sound_devices.h"

#include <mmsystem.h>

#include <dsound.h>

#include <algorithm>
#include <new>

#include "dsound_audio/duplex_error.h"

namespace tarvo {
namespace {

using Records = std::vector<DirectSoundDeviceRecord>;

template <std::optional<GUID> DirectSoundDeviceRecord::*kId>
BOOL CALLBACK AddDevice(GUID* id, const wchar_t* description, const wchar_t*, void* context) try {
  Records& records = *static_cast<Records*>(context);
  // A primary driver is known by its missing ID: its description is in the system's language.
  const std::wstring name = id ? description : L"Default Device";
  auto record = std::ranges::find(records, name, &DirectSoundDeviceRecord::name);
  // New records go at the end, so those found earlier keep their index.
  if (record == records.end()) record = records.insert(record, {.name = name});
  (*record).*kId = id ? *id : GUID_NULL;
  return TRUE;
} catch (const std::bad_alloc&) {
  // No exception may pass through the system's enumeration, so running out of memory ends it early
  // instead.
  return FALSE;
}

void WarnOnFailure(HRESULT result, std::string_view step) {
  if (FAILED(result))
    PrintDuplexWarning(DescribeDirectSoundFailure(result, "getDeviceCount", step));
}

}  // namespace

Records EnumerateDirectSoundDevices() {
  Records records;
  // A failure only warns: the records gathered so far are kept and the other direction is still
  // tried.
  WarnOnFailure(DirectSoundEnumerateW(&AddDevice<&DirectSoundDeviceRecord::output_id>, &records),
                "enumerating output devices");
  WarnOnFailure(
      DirectSoundCaptureEnumerateW(&AddDevice<&DirectSoundDeviceRecord::capture_id>, &records),
      "enumerating input devices");
  return records;
}

}  // namespace tarvo
