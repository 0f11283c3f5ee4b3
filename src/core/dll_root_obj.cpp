#include "core/dll_root_obj.h"

#include <objbase.h>

#include "base/at_exit.h"
#include "base/lock.h"

namespace tarvo {
namespace {

// COM on the constructing thread, for as long as this object lives.
class ComInitializer {
 public:
  ComInitializer() = default;
  ~ComInitializer() {
    // Anything else would take away an initialisation that is the host's own.
    if (initialized_ && thread_ == GetCurrentThreadId()) CoUninitialize();
  }

 private:
  const bool initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  const DWORD thread_ = GetCurrentThreadId();
};

struct LibraryScope {
  ComInitializer com;
  base::AtExitManager at_exit;
};

// Held across set-up and tear-down, so that an object created meanwhile finds neither half done.
base::Lock g_lock;
int g_live_objects = 0;
// Not a smart pointer: when the host exits with objects alive, a static destructor would run the
// clean-ups under the loader lock and wait for threads that the system has already ended.
LibraryScope* g_scope = nullptr;

}  // namespace

DllRootObj::DllRootObj() {
  base::AutoLock hold(g_lock);
  if (g_live_objects == 0) g_scope = new LibraryScope;
  ++g_live_objects;
}

DllRootObj::~DllRootObj() {
  base::AutoLock hold(g_lock);
  if (--g_live_objects == 0) delete std::exchange(g_scope, nullptr);
}

}  // namespace tarvo
