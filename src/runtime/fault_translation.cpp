// GCC has neither __try nor _set_se_translator, so the frame-based handler is written by hand.
// Being frame-based, it sees only what no nearer handler took: system code that probes memory under
// its own __try is not disturbed, nor is any other thread.
//
// The handler cannot throw from inside the system's dispatcher. It keeps a copy of the fault and
// resumes the thread in a stub, which makes the stack look as if the faulting instruction had
// called TranslateStructuredException. When every frame from there to the guard is ours, that
// throws, and our destructors run on the way. When a frame belongs to another module, nothing is
// thrown through it: that module's code may hold its own locks, catch what it does not know, or
// have no unwind table that we can read. The system then unwinds to the guard, as it does for a
// handler that takes a fault, and the frames in between are abandoned.

#include "runtime/fault_translation.h"

#include <windows.h>

#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/handle.h"
#include "base/scope_exit.h"
#include "base/thread_local_slot.h"
#include "runtime/structured_exception.h"

namespace tarvo {
namespace {

// One call of CallTranslatingFaults, on its stack.
struct Guard {
  std::optional<FaultCopy> fault;
  void* frame = nullptr;  // Where the handler is registered, which the system unwinds to.
#ifndef _WIN64
  void* landing[5] = {};  // Where that unwind goes on, for __builtin_longjmp.
#endif
};

base::ThreadLocalSlot g_innermost_guard;

Guard& InnermostGuard() { return *reinterpret_cast<Guard*>(g_innermost_guard.Get()); }

bool IsTranslatable(const EXCEPTION_RECORD& record) {
  const bool is_system_error = (record.ExceptionCode & 0xF0000000) == 0xC0000000;
  // Flags mean an unwind or a fault that cannot be resumed; an overflow leaves no room to throw.
  return is_system_error && record.ExceptionFlags == 0 &&
         record.ExceptionCode != EXCEPTION_STACK_OVERFLOW;
}

// Whether a call through a bad pointer faulted, in which case its return address is on the stack.
bool IsCallIntoNowhere(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
         record.ExceptionInformation[1] == reinterpret_cast<ULONG_PTR>(record.ExceptionAddress);
}

HMODULE ModuleOf(std::uintptr_t address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<const wchar_t*>(address), &module);
  return module;
}

bool HasUnwindTable(_Unwind_Context* frame);

// Whether a throw from the fault would pass only frames of this module on its way to the guard.
bool IsOwnStretch(const Guard& guard) {
  struct Search {
    std::uintptr_t guard_address;
    HMODULE own;
    bool reached = false;
  } search{reinterpret_cast<std::uintptr_t>(&guard),
           ModuleOf(reinterpret_cast<std::uintptr_t>(&IsOwnStretch))};
  _Unwind_Backtrace(
      [](_Unwind_Context* frame, void* argument) {
        auto& state = *static_cast<Search*>(argument);
        // A return address may be the last byte of its function; the call lies before it.
        if (ModuleOf(_Unwind_GetIP(frame) - 1) != state.own || !HasUnwindTable(frame))
          return _URC_NORMAL_STOP;
        state.reached = _Unwind_GetCFA(frame) > state.guard_address;
        return state.reached ? _URC_NORMAL_STOP : _URC_NO_REASON;
      },
      &search);
  return search.reached;
}

}  // namespace

extern "C" {
// Both expect the stack of the faulting function. The first pushes the return address in CX.
void TarvoThrowFromInstruction() asm("tarvo_throw_from_instruction");
void TarvoThrowFromCall() asm("tarvo_throw_from_call");

[[noreturn, gnu::used]] void TranslateStructuredException() asm("tarvo_translate");
[[gnu::used]] EXCEPTION_DISPOSITION __cdecl TarvoOnFault(EXCEPTION_RECORD* record, void* frame,
                                                         CONTEXT* context,
                                                         void* dispatcher) asm("tarvo_on_fault");
}

EXCEPTION_DISPOSITION __cdecl TarvoOnFault(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                           void*) {
  Guard& guard = InnermostGuard();
  if (!IsTranslatable(*record)) return ExceptionContinueSearch;
  guard.fault.emplace(*record, *context);
  guard.frame = frame;

#ifdef _WIN64
  auto& instruction = context->Rip;
  auto& return_address = context->Rcx;
#else
  auto& instruction = context->Eip;
  auto& return_address = context->Ecx;
#endif
  // The unwinder looks one byte before a return address, and must find the faulting instruction.
  return_address = instruction + 1;
  instruction = reinterpret_cast<std::uintptr_t>(
      IsCallIntoNowhere(*record) ? &TarvoThrowFromCall : &TarvoThrowFromInstruction);
  return ExceptionContinueExecution;
}

#ifdef _WIN64

// x64 keeps handlers in the unwind tables, which every module has.

// Gives 0, or 1 when the system has unwound to it after a fault.
extern "C" int TarvoCallWithHandler(void (*function)(const base::Task&),
                                    const base::Task& work) asm("tarvo_call_with_handler");
extern "C" void TarvoAbandoned() asm("tarvo_abandoned");

asm(R"(
  .text
  .seh_proc tarvo_call_with_handler
tarvo_call_with_handler:
  sub $40, %rsp
  .seh_stackalloc 40
  .seh_endprologue
  .seh_handler tarvo_on_fault, @except
  mov %rcx, %rax
  mov %rdx, %rcx
  call *%rax
  xor %eax, %eax
tarvo_abandoned:
  add $40, %rsp
  ret
  .seh_endproc

tarvo_throw_from_instruction:
  push %rcx
  .seh_proc tarvo_throw_from_call
tarvo_throw_from_call:
  push %rbp
  .seh_pushreg %rbp
  mov %rsp, %rbp
  .seh_setframe %rbp, 0
  .seh_endprologue
  and $-16, %rsp
  sub $32, %rsp
  call tarvo_translate
  int3
  .seh_endproc
)");

namespace {

bool HasUnwindTable(_Unwind_Context*) { return true; }

bool CallWithHandler(const base::Task& work, Guard&) {
  return TarvoCallWithHandler([](const base::Task& task) { task(); }, work) == 0;
}

[[noreturn]] void AbandonToGuard(Guard& guard) {
  CONTEXT scratch;
  RtlUnwindEx(guard.frame, reinterpret_cast<void*>(&TarvoAbandoned), nullptr,
              reinterpret_cast<void*>(1), &scratch, nullptr);
  std::abort();  // The unwind does not come back.
}

}  // namespace

#else

// libgcc's own lookup of a code address in the registered unwind tables.
struct TarvoEhBases {
  void* text;
  void* data;
  void* function;
};
extern "C" const void* _Unwind_Find_FDE(void* address, TarvoEhBases* bases);

// x86 keeps handlers in a list on the stack. C++ exceptions use DWARF tables here, which other
// modules' frames lack.

// Runs the handlers of the frames below `registration` for the unwind, and takes them off the list.
extern "C" void TarvoUnwindTo(void* registration) asm("tarvo_unwind_to");

asm(R"(
  .text
tarvo_throw_from_instruction:
  push %ecx
tarvo_throw_from_call:
  .cfi_startproc
  push %ebp
  .cfi_def_cfa_offset 8
  .cfi_offset %ebp, -8
  mov %esp, %ebp
  .cfi_def_cfa_register %ebp
  and $-16, %esp
  call tarvo_translate
  int3
  .cfi_endproc

tarvo_unwind_to:
  push %ebp
  mov %esp, %ebp
  push %ebx
  push %esi
  push %edi
  push $0
  push $0
  push $1f
  push 8(%ebp)
  call *__imp__RtlUnwind@16
1:
  lea -12(%ebp), %esp
  pop %edi
  pop %esi
  pop %ebx
  pop %ebp
  ret
)");

namespace {

// Where the unwinder finds no table it guesses a frame from the frame pointer, and such a guess
// may seem to lead to the guard when a throw would not get there.
bool HasUnwindTable(_Unwind_Context* frame) {
  TarvoEhBases bases;
  return _Unwind_Find_FDE(reinterpret_cast<void*>(_Unwind_GetIP(frame) - 1), &bases) != nullptr;
}

[[gnu::noinline]] bool CallWithHandler(const base::Task& work, Guard& guard) {
  struct Registration {
    DWORD next;
    decltype(&TarvoOnFault) handler;
  };
  constexpr DWORD kHandlerList = 0;  // Its offset in the thread's environment block.
  volatile Registration registration{__readfsdword(kHandlerList), &TarvoOnFault};
  __writefsdword(kHandlerList, reinterpret_cast<DWORD>(&registration));
  const base::ScopeExit unregister([&] { __writefsdword(kHandlerList, registration.next); });
  if (__builtin_setjmp(guard.landing)) return false;
  work();
  return true;
}

[[noreturn]] void AbandonToGuard(Guard& guard) {
  TarvoUnwindTo(guard.frame);
  __builtin_longjmp(guard.landing, 1);
}

}  // namespace

#endif

void TranslateStructuredException() {
  Guard& guard = InnermostGuard();
  if (!IsOwnStretch(guard)) AbandonToGuard(guard);
  throw StructuredException(*guard.fault);
}

void CallTranslatingFaults(const base::Task& work) {
  Guard guard;
  const base::ScopeExit restore(
      [outer = g_innermost_guard.Get()] { g_innermost_guard.Set(outer); });
  g_innermost_guard.Set(reinterpret_cast<std::intptr_t>(&guard));
  if (!CallWithHandler(work, guard)) throw StructuredException(*guard.fault, /*abandoned=*/true);
}

}  // namespace tarvo
