#include "runtime/abandoned_graphs.h"

#include <algorithm>
#include <vector>

#include "base/lock.h"

namespace tarvo {
namespace {

base::Lock g_lock;
// Identities, each with a reference that is never given back.
std::vector<IUnknown*> g_abandoned;

base::ComPtr<IUnknown> Identity(IUnknown* object) {
  base::ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IID_IUnknown, identity.PutVoid());
  return identity;
}

}  // namespace

void AbandonGraph(IUnknown* graph) {
  base::ComPtr<IUnknown> identity = Identity(graph);
  if (!identity) return;
  base::AutoLock hold(g_lock);
  if (std::ranges::find(g_abandoned, identity.get()) == g_abandoned.end()) {
    g_abandoned.push_back(identity.Detach());
  }
}

bool IsAbandonedGraph(IUnknown* graph) {
  const base::ComPtr<IUnknown> identity = Identity(graph);
  base::AutoLock hold(g_lock);
  return identity && std::ranges::find(g_abandoned, identity.get()) != g_abandoned.end();
}

}  // namespace tarvo
