#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarvo {

// One opened optical drive: the device calls that the CD and SACD readers make of it.
class DriveDevice {
 public:
  virtual ~DriveDevice() = default;

  // DeviceIoControl. Returns false on failure; `returned` gets the bytes written to `out`.
  virtual bool IoControl(DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                         DWORD& returned) = 0;
  // Moves the byte position (SetFilePointerEx from the start).
  virtual bool Seek(std::int64_t offset) = 0;
  // ReadFile at the byte position. Returns false on failure; `got` gets the bytes read.
  virtual bool Read(std::span<std::byte> out, DWORD& got) = 0;
};

// The one way from the kernel to optical drives, so that a test can put a disc image behind it.
class DriveAccess {
 public:
  virtual ~DriveAccess() = default;

  // GetDriveTypeW of a root path such as "X:\".
  virtual UINT DriveType(const std::wstring& root) = 0;
  // CreateFileW of a device path such as "\\.\X:" with the given access, share mode and flags,
  // OPEN_EXISTING. Null when it fails.
  virtual std::unique_ptr<DriveDevice> Open(const std::wstring& device_path, DWORD access,
                                            DWORD share, DWORD flags) = 0;
};

// The system's drives, unless a test has put its own access in place.
DriveAccess& CurrentDriveAccess();
// Puts `access` in place of the system's drives (null: the system's again). The caller keeps it
// alive while readers may use it. For tests.
void SetDriveAccess(DriveAccess* access);

}  // namespace tarvo
