// The kernel's fault guard, for the work of the library's own threads. The kernel hands it over
// through the export tarvo_SetFaultGuard (core/codec_library.h) before it makes the library's
// filters; without a kernel, work runs unguarded.
#pragma once

#include <unknwn.h>

#include <type_traits>

#include "core/codec_library.h"

namespace tarvo::codecs {

FaultGuardFn CurrentFaultGuard();

// Calls `work`; false when a fault ended it, which the kernel has reported. `graph` as the kernel's
// guard takes it: the graph that the fault's frames may have left locked, or null.
template <typename Work>
bool RunWithFaultGuard(IUnknown* graph, Work&& work) {
  using Callable = std::remove_reference_t<Work>;
  const FaultGuardFn guard = CurrentFaultGuard();
  if (!guard) {
    work();
    return true;
  }
  struct Trampoline {
    static void __stdcall Call(void* context) { (*static_cast<Callable*>(context))(); }
  };
  return guard(graph, &Trampoline::Call, const_cast<void*>(static_cast<const void*>(&work))) != 0;
}

}  // namespace tarvo::codecs
