#include "runtime/filter_dll.h"

#include <map>

#include "base/hresult.h"
#include "base/lock.h"
#include "base/thread.h"
#include "core/codec_library.h"
#include "core/player_settings.h"
#include "core/singleton.h"
#include "core/unknown.h"
#include "runtime/abandoned_graphs.h"
#include "runtime/library_loading.h"
#include "runtime/se_translated_thread.h"

namespace tarvo {
namespace {

// The outer object of a DLL's filter. Its last reference may go on any thread, even under a frame
// of the DLL's own code, which is why the DLL is freed in a task.
class AutoUnloadFilter : public Unknown<IUnknown> {
 public:
  ~AutoUnloadFilter() override {
    filter_.reset();
    if (module_) ScheduleDllUnload(module_);
  }

  HRESULT Load(const std::wstring& path, REFCLSID clsid) {
    return LoadDllClassObject(path, clsid, inner(), &module_, &filter_);
  }

  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && filter_) return filter_->QueryInterface(iid, out);
    return NonDelegatingUnknown::NonDelegatingQueryInterface(iid, out);
  }

 private:
  HMODULE module_ = nullptr;
  ComPtr<IUnknown> filter_;
};

// The guard of a library's own threads (codec_library.h).
int __stdcall RunLibraryWork(IUnknown* graph, GuardedWorkFn work, void* context) {
  if (!work) return false;
  const GuardedOutcome outcome = RunTranslated([work, context] { work(context); });
  if (outcome == GuardedOutcome::kAbandoned && graph) AbandonGraph(graph);
  return outcome == GuardedOutcome::kRan;
}

struct UnloadThread : base::Thread {
  UnloadThread() : Thread("UnloadThread") { Start(); }
};

base::Lock held_references_lock;
std::map<HMODULE, int> held_references;

}  // namespace

HRESULT LoadDllClassObject(const std::wstring& path, REFCLSID clsid, IUnknown* outer,
                           HMODULE* module, IUnknown** inner) {
  if (!module || !inner) return E_POINTER;
  *module = nullptr;
  *inner = nullptr;
  base::ScopedModule library = LoadLibrarySafely(path);
  if (!base::GetExport<LPFNGETCLASSOBJECT>(library.get(), "DllGetClassObject") ||
      !base::GetExport<LPFNCANUNLOADNOW>(library.get(), "DllCanUnloadNow")) {
    return E_FAIL;
  }
  if (const auto set_guard =
          base::GetExport<SetFaultGuardFn>(library.get(), "tarvo_SetFaultGuard")) {
    set_guard(&RunLibraryWork);
  }
  const HRESULT result = CreateInstanceFromModule(library.get(), clsid, outer, IID_IUnknown,
                                                  reinterpret_cast<void**>(inner));
  if (const auto set_config = base::GetExport<void(__stdcall*)(void*)>(
          library.get(), "tarvo_SetPlayerConfigDelegate")) {
    set_config(&PlayerSettings::Get());
  }
  if (SUCCEEDED(result)) *module = library.release();
  return result;
}

HRESULT LoadFilterFromDll(const std::wstring& path, REFCLSID clsid, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  const auto wrapper = MakeCom<AutoUnloadFilter>();
  RETURN_IF_FAILED(wrapper->Load(path, clsid));
  return base::QueryInterface(wrapper.get(), filter);
}

void UnloadDllIfUnused(HMODULE module) {
  const auto can_unload = base::GetExport<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");
  int references = 0;
  {
    base::AutoLock hold(held_references_lock);
    references = ++held_references[module];
    if (!can_unload || can_unload() != S_OK) return;
    held_references.erase(module);
  }
  while (references-- > 0) FreeLibrary(module);
}

void ScheduleDllUnload(HMODULE module) {
  const base::Task unload = [module] { UnloadDllIfUnused(module); };
  // A loop that is quitting refuses the task.
  base::MessageLoop* const loop = base::MessageLoop::current();
  if (!loop || !loop->PostTask(unload)) Singleton<UnloadThread>::Get().PostTask(unload);
}

}  // namespace tarvo
