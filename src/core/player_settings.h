#pragma once

#include <cstdint>
#include <string>

#include "base/lock.h"
#include "core/media_time.h"

namespace tarvo {

struct ProxySettings {
  static constexpr int kSocks5 = 1;
  static constexpr int kHttp = 2;

  std::wstring address;
  int type = kHttp;
  bool enabled = false;
};

// What the host has configured for all players. Safe from any thread.
//
// The values go back to their defaults with the last exported object, but the object's address
// stays valid while the library is loaded, because hosts and filter DLLs keep it.
class PlayerSettings {
 public:
  static PlayerSettings& Get();

  void SetProxy(std::wstring address, int type, bool enabled);
  // All three, as the last SetProxy left them together.
  ProxySettings GetProxy() const;
  std::wstring GetProxyAddress() const { return GetProxy().address; }

  // How much a splitter gathers from a slow source before playback goes on, in 100 ns.
  std::int64_t GetBufferingDuration() const;
  void SetBufferingDuration(std::int64_t duration);

  // How far a splitter reads ahead of playback, in 100 ns.
  std::int64_t GetReadAheadDuration() const;
  void SetReadAheadDuration(std::int64_t duration);

  std::wstring GetDataFolder() const;
  // Stores the folder; true when it is the default one.
  bool SetDataFolder(std::wstring folder);

 private:
  struct Values {
    ProxySettings proxy;
    std::int64_t buffering_duration = 4 * kUnitsPerSecond;
    std::int64_t read_ahead_duration = kUnitsPerSecond;
    std::wstring data_folder;
  };
  struct Lifetime;

  PlayerSettings() = default;

  mutable base::Lock lock_;
  Values values_;
};

// "TarVo8" in the roaming application-data folder; empty when the system cannot name that.
std::wstring GetDefaultDataFolder();

}  // namespace tarvo
