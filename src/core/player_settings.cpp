#include "core/player_settings.h"

#include <shlobj.h>

#include <utility>

#include "core/singleton.h"

namespace tarvo {

// One cycle of the library's life, which begins with the default values.
struct PlayerSettings::Lifetime {
  Lifetime() {
    base::AutoLock hold(settings.lock_);
    settings.values_ = {};
    settings.values_.data_folder = GetDefaultDataFolder();
  }

  static PlayerSettings settings;
};

PlayerSettings PlayerSettings::Lifetime::settings;

PlayerSettings& PlayerSettings::Get() { return Singleton<Lifetime>::Get().settings; }

void PlayerSettings::SetProxy(std::wstring address, int type, bool enabled) {
  base::AutoLock hold(lock_);
  values_.proxy = {std::move(address), type, enabled};
}

ProxySettings PlayerSettings::GetProxy() const {
  base::AutoLock hold(lock_);
  return values_.proxy;
}

std::int64_t PlayerSettings::GetBufferingDuration() const {
  base::AutoLock hold(lock_);
  return values_.buffering_duration;
}

void PlayerSettings::SetBufferingDuration(std::int64_t duration) {
  base::AutoLock hold(lock_);
  values_.buffering_duration = duration;
}

std::int64_t PlayerSettings::GetReadAheadDuration() const {
  base::AutoLock hold(lock_);
  return values_.read_ahead_duration;
}

void PlayerSettings::SetReadAheadDuration(std::int64_t duration) {
  base::AutoLock hold(lock_);
  values_.read_ahead_duration = duration;
}

std::wstring PlayerSettings::GetDataFolder() const {
  base::AutoLock hold(lock_);
  return values_.data_folder;
}

bool PlayerSettings::SetDataFolder(std::wstring folder) {
  const bool is_default = folder == GetDefaultDataFolder();
  base::AutoLock hold(lock_);
  values_.data_folder = std::move(folder);
  return is_default;
}

std::wstring GetDefaultDataFolder() {
  static base::Lock lock;
  static std::wstring folder;
  base::AutoLock hold(lock);
  wchar_t path[MAX_PATH];
  if (folder.empty() &&
      SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    folder = std::wstring(path) + L"\\TarVo8";
  }
  return folder;
}

}  // namespace tarvo
