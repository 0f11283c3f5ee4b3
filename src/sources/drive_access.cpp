#include "sources/drive_access.h"

#include <atomic>

#include "base/handle.h"

namespace tarvo {
namespace {

class SystemDriveDevice final : public DriveDevice {
 public:
  explicit SystemDriveDevice(HANDLE handle) : handle_(handle) {}

  bool IoControl(DWORD code, std::span<const std::byte> in, std::span<std::byte> out,
                 DWORD& returned) override {
    returned = 0;
    return DeviceIoControl(handle_.get(), code, const_cast<std::byte*>(in.data()),
                           static_cast<DWORD>(in.size()), out.data(),
                           static_cast<DWORD>(out.size()), &returned, nullptr) != FALSE;
  }

  bool Seek(std::int64_t offset) override {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(handle_.get(), distance, nullptr, FILE_BEGIN) != FALSE;
  }

  bool Read(std::span<std::byte> out, DWORD& got) override {
    got = 0;
    return ReadFile(handle_.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) !=
           FALSE;
  }

 private:
  base::ScopedHandle handle_;
};

class SystemDriveAccess final : public DriveAccess {
 public:
  UINT DriveType(const std::wstring& root) override { return GetDriveTypeW(root.c_str()); }

  std::unique_ptr<DriveDevice> Open(const std::wstring& device_path, DWORD access, DWORD share,
                                    DWORD flags) override {
    HANDLE handle =
        CreateFileW(device_path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<SystemDriveDevice>(handle);
  }
};

std::atomic<DriveAccess*> g_test_access{nullptr};

}  // namespace

DriveAccess& CurrentDriveAccess() {
  static SystemDriveAccess system_access;
  DriveAccess* access = g_test_access.load(std::memory_order_acquire);
  return access ? *access : system_access;
}

void SetDriveAccess(DriveAccess* access) { g_test_access.store(access, std::memory_order_release); }

}  // namespace tarvo
