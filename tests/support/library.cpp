/*
 * Loads a DLL and turns a failed load or a missing export into an exception that names it.
 */
#include "support/library.h"

#include <stdexcept>
#include <string>

#include "support/rig.h"

namespace tarvo::test {

Library::Library(const std::filesystem::path& file)
    : handle_(LoadLibraryW((BinDir() / file).c_str())) {
  // After a throw here the destructor does not run, so FreeLibrary never gets the null handle.
  if (!handle_) {
    const DWORD error = GetLastError();
    throw std::runtime_error("Cannot load " + file.string() + ": error " + std::to_string(error));
  }
}

Library::~Library() { FreeLibrary(handle_); }

FARPROC Library::Find(const char* name_or_ordinal) const {
  if (FARPROC function = GetProcAddress(handle_, name_or_ordinal)) return function;
  // An ordinal is carried in the pointer's value, so it is printed as a number; there is no text
  // to read at that address.
  throw std::runtime_error("No export " +
                           (IS_INTRESOURCE(name_or_ordinal)
                                ? std::to_string(reinterpret_cast<uintptr_t>(name_or_ordinal))
                                : name_or_ordinal));
}

}  // namespace tarvo::test
