#pragma once

#include <windows.h>

#include <filesystem>

namespace tarvo::test {

// A DLL, loaded for as long as this object lives. Throws when it or an export is missing.
//
//   Library player;
//   player.Export<HRESULT __stdcall(IUnknown**)>(10)(&settings);
class Library {
 public:
  // A relative path starts at BinDir().
  explicit Library(const std::filesystem::path& file = "trplayer.dll");
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  template <typename Function>
  Function* Export(int ordinal) const {
    return reinterpret_cast<Function*>(Find(MAKEINTRESOURCEA(ordinal)));
  }
  template <typename Function>
  Function* Export(const char* name) const {
    return reinterpret_cast<Function*>(Find(name));
  }

  HMODULE handle() const { return handle_; }

 private:
  FARPROC Find(const char* name_or_ordinal) const;

  HMODULE handle_;
};

}  // namespace tarvo::test
