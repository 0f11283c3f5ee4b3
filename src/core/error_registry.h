#pragma once

#include <map>
#include <string>

#include "base/lock.h"
#include "core/singleton.h"

namespace tarvo::modularized_error {

// The events that the error hub's signal carries.
inline constexpr int kNoEvent = -1;
inline constexpr int kGeneralErrorEvent = 6;
inline constexpr int kNoAudioDeviceEvent = 9;
inline constexpr int kUnrecognizedMediaEvent = 12;

struct ErrorRow {
  int first = 3;  // The same in every row; nothing reads it.
  int event = kNoEvent;
  std::string text;
};

// A module's errors by their keys.
using ModuleTable = std::map<int, ErrorRow>;

// An error code holds the module's number in bits 20-29 and the key in bits 0-19.
constexpr int MakeErrorCode(int module, int key) {
  return (module & 0x3FF) << 20 | (key & 0xFFFFF);
}
constexpr int ModuleOfCode(int code) { return code >> 20 & 0x3FF; }
constexpr int KeyOfCode(int code) { return code & 0xFFFFF; }

// The error modules that have been used so far. Safe from any thread.
class ErrorRegistry {
 public:
  static ErrorRegistry& Get() { return Singleton<ErrorRegistry>::Get(); }

  // Returns the module's number; they are handed out from 1.
  int RegisterModule(std::string name, ModuleTable table);

  // kNoEvent for an unknown module or key.
  int EventOfCode(int code) const;

 private:
  struct Module {
    std::string name;
    ModuleTable table;
  };

  mutable base::Lock lock_;
  std::map<int, Module> modules_;
};

}  // namespace tarvo::modularized_error
