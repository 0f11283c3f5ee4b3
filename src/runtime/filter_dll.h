#pragma once

#include <dshow.h>

#include <string>

#include "base/com_ptr.h"
#include "base/handle.h"

// Filters from DLLs that are not registered with the system. Such a DLL exports DllGetClassObject
// and DllCanUnloadNow, supports aggregation, and may export tarvo_SetPlayerConfigDelegate and
// tarvo_SetFaultGuard (core/codec_library.h).
namespace tarvo {

// Creates the filter inside an outer object that keeps the DLL loaded while any of the filter's
// interfaces is held. E_FAIL when the DLL or a required export is missing.
HRESULT LoadFilterFromDll(const std::wstring& path, REFCLSID clsid, IBaseFilter** filter);

// Loads the DLL and creates the class aggregated in `outer`; `inner` receives its non-delegating
// IUnknown. The DLL stays loaded on success only.
HRESULT LoadDllClassObject(const std::wstring& path, REFCLSID clsid, IUnknown* outer,
                           HMODULE* module, IUnknown** inner);

// Gives up one reference to the module if its DllCanUnloadNow agrees. A reference that it refuses
// is kept, and freed together with the next one that it lets go.
void UnloadDllIfUnused(HMODULE module);

// The same in a later task: of the calling thread when that has a message loop, otherwise of
// "UnloadThread".
void ScheduleDllUnload(HMODULE module);

}  // namespace tarvo
