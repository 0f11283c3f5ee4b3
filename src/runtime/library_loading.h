#pragma once

#include <objbase.h>

#include <string>

#include "base/handle.h"

namespace tarvo {

// LoadLibraryW, except that a bare file name is looked for only in the application's folder, the
// system's folders and the absolute folders of PATH: never in the current directory. Null on
// failure.
base::ScopedModule LoadLibrarySafely(const std::wstring& path);

// "codecs.dll" from this module's folder, or null.
base::ScopedModule LoadCodecLibrary();

// Creates an object through the module's DllGetClassObject. E_FAIL without a module, the export
// or a class factory.
HRESULT CreateInstanceFromModule(HMODULE module, REFCLSID clsid, IUnknown* outer, REFIID iid,
                                 void** out);

}  // namespace tarvo
