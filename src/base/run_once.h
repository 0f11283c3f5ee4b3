#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

namespace base {

namespace run_once_internal {

template <typename Callable>
BOOL CALLBACK Run(INIT_ONCE*, void* callable, void**) {
  (*static_cast<Callable*>(callable))();
  return TRUE;
}

}  // namespace run_once_internal

// Runs `function` the first time that any thread comes here with `once`; later callers wait until
// it has run. `once` is a static INIT_ONCE_STATIC_INIT.
//
// In place of std::call_once, which this toolchain runs through emulated thread-local storage on
// its posix thread layer: its first use takes a key and two semaphores that are never given back
// when the library is freed.
template <typename Function>
void RunOnce(INIT_ONCE& once, Function&& function) {
  using Callable = std::remove_cvref_t<Function>;
  InitOnceExecuteOnce(&once, &run_once_internal::Run<Callable>,
                      const_cast<Callable*>(std::addressof(function)), nullptr);
}

}  // namespace base
