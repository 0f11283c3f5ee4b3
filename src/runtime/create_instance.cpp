#include "runtime/create_instance.h"

#include <dshow.h>

#include <utility>

#include "base/import_patch.h"
#include "base/lock.h"
#include "core/module_folder.h"
#include "core/player_settings.h"
#include "core/singleton.h"
#include "runtime/library_loading.h"

namespace tarvo {
namespace {

HRESULT __stdcall CoCreateInstanceHook(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                       void** out) {
  return CoCreateInstanceWithFallback(clsid, outer, context, iid, out);
}

void* SetCoCreateInstanceImport(HMODULE module, void* function) {
  return base::ReplaceImport(module, "Ole32.dll", "CoCreateInstance", function);
}

void* PatchCoCreateInstanceImport(HMODULE module) {
  return SetCoCreateInstanceImport(module, reinterpret_cast<void*>(&CoCreateInstanceHook));
}

// A loaded module whose CoCreateInstance leads to the hook for as long as it is held here.
class PatchedModule {
 public:
  ~PatchedModule() {
    if (original_) SetCoCreateInstanceImport(module_.get(), original_);
  }

  void Adopt(base::ScopedModule module) {
    module_ = std::move(module);
    original_ = PatchCoCreateInstanceImport(module_.get());
  }
  HMODULE get() const { return module_.get(); }

 private:
  base::ScopedModule module_;
  void* original_ = nullptr;
};

// Holds quartz.dll once the fallback has been needed. For any thread.
class QuartzSource {
 public:
  void EnsureQuartzLoaded() {
    base::AutoLock hold(lock_);
    if (quartz_.get()) return;
    base::ScopedModule quartz = LoadLibrarySafely(L"quartz.dll");
    const std::wstring data_folder = PlayerSettings::Get().GetDataFolder();
    if (!quartz && !data_folder.empty()) quartz = LoadLibrarySafely(data_folder + L"\\quartz.dll");
    if (!quartz) return;
    quartz_.Adopt(std::move(quartz));
    PatchCoCreateInstanceImport(GetOwnModule());
    codecs_.Adopt(LoadCodecLibrary());
  }

  HMODULE quartz() {
    base::AutoLock hold(lock_);
    return quartz_.get();
  }

 private:
  base::Lock lock_;
  PatchedModule codecs_;
  PatchedModule quartz_;
};

}  // namespace

HRESULT CoCreateInstanceWithFallback(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                     void** out) {
  // Looked up each time, because this module's own import may lead back here.
  const base::ScopedModule ole = LoadLibrarySafely(L"Ole32.dll");
  if (const auto create =
          base::GetExport<decltype(&CoCreateInstance)>(ole.get(), "CoCreateInstance")) {
    const HRESULT result = create(clsid, outer, context, iid, out);
    if (SUCCEEDED(result)) return result;
  }
  return QuartzCreateInstance(clsid, outer, iid, out);
}

HRESULT QuartzCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  QuartzSource& source = Singleton<QuartzSource>::Get();
  if (clsid == CLSID_FilterGraph) source.EnsureQuartzLoaded();
  return CreateInstanceFromModule(source.quartz(), clsid, outer, iid, out);
}

}  // namespace tarvo
