#pragma once

#include <objbase.h>

namespace tarvo {

// CoCreateInstance that also works where DirectShow is not registered, by asking quartz.dll itself.
// From any thread.
HRESULT CoCreateInstanceWithFallback(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                     void** out);

// The fallback alone. It gives E_FAIL until it has been asked for the filter graph manager: that
// loads quartz.dll, and redirects the CoCreateInstance imports of quartz.dll, codecs.dll and this
// module to the function above.
HRESULT QuartzCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);

}  // namespace tarvo
