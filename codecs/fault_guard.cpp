/*
 * Keeps the guard in an atomic, so that tarvo_SetFaultGuard may replace it while other threads
 * read it.
 */
#include "codecs/fault_guard.h"

#include <atomic>

namespace tarvo::codecs {
namespace {

std::atomic<FaultGuardFn> g_guard = nullptr;

}  // namespace

FaultGuardFn CurrentFaultGuard() { return g_guard.load(); }

}  // namespace tarvo::codecs

extern "C" void __stdcall tarvo_SetFaultGuard(tarvo::FaultGuardFn guard) {
  tarvo::codecs::g_guard = guard;
}
