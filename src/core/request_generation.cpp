#include "core/request_generation.h"

#include <atomic>

#include "base/thread_local_slot.h"

namespace tarvo {
namespace {

std::atomic<int> g_current_generation = 0;
base::ThreadLocalSlot g_thread_generation;

}  // namespace

int CurrentRequestGeneration() { return g_current_generation; }

int NextRequestGeneration() { return ++g_current_generation; }

int ThreadRequestGeneration() { return static_cast<int>(g_thread_generation.Get()); }

void SetThreadRequestGeneration(int generation) { g_thread_generation.Set(generation); }

bool IsStaleRequest() { return ThreadRequestGeneration() != CurrentRequestGeneration(); }

}  // namespace tarvo
