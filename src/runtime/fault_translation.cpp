// GCC has neither __try nor _set_se_translator, so the frame-based handler is written by hand.
// Being frame-based, it sees only what no nearer handler took: system code that probes memory under
// its own __try is not disturbed, nor is any other thread.
//
// The handler cannot throw from inside the system's dispatcher. It keeps a copy of the fault and
// resumes the thread in a stub, which makes the stack look as if the faulting instruction had
// called TranslateStructuredException.

#include "runtime/fault_translation.h"

#include <windows.h>

#include <unwind.h>

#include <cstdint>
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
  bool declined = false;  // The fault cannot be unwound and is about to happen again.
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

EXCEPTION_DISPOSITION __cdecl TarvoOnFault(EXCEPTION_RECORD* record, void*, CONTEXT* context,
                                           void*) {
  Guard& guard = InnermostGuard();
  if (guard.declined || !IsTranslatable(*record)) return ExceptionContinueSearch;
  guard.fault.emplace(*record, *context);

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

// x64 keeps handlers in the unwind tables, and all modules have those, so every fault unwinds.

extern "C" void TarvoCallWithHandler(void (*function)(const base::Task&),
                                     const base::Task& work) asm("tarvo_call_with_handler");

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
  nop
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

void CallWithHandler(const base::Task& work) {
  TarvoCallWithHandler([](const base::Task& task) { task(); }, work);
}

void DeclineUnlessUnwindable(Guard&) {}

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
)");

namespace {

[[gnu::noinline]] void CallWithHandler(const base::Task& work) {
  struct Registration {
    DWORD next;
    decltype(&TarvoOnFault) handler;
  };
  constexpr DWORD kHandlerList = 0;  // Its offset in the thread's environment block.
  volatile Registration registration{__readfsdword(kHandlerList), &TarvoOnFault};
  __writefsdword(kHandlerList, reinterpret_cast<DWORD>(&registration));
  const base::ScopeExit unregister([&] { __writefsdword(kHandlerList, registration.next); });
  work();
}

// Where the unwinder finds no table it guesses a frame from the frame pointer, and such a guess
// may seem to lead to the guard when a throw would not get there.
bool HasUnwindTable(_Unwind_Context* frame) {
  TarvoEhBases bases;
  return _Unwind_Find_FDE(reinterpret_cast<void*>(_Unwind_GetIP(frame) - 1), &bases) != nullptr;
}

// A throw that cannot reach its handler ends the process on the spot. Resuming at the fault instead
// lets it happen again, and lets the process's own handlers see it as it was.
void DeclineUnlessUnwindable(Guard& guard) {
  struct Search {
    std::uintptr_t guard_address;
    bool reached = false;
  } search{reinterpret_cast<std::uintptr_t>(&guard)};
  _Unwind_Backtrace(
      [](_Unwind_Context* frame, void* argument) {
        auto& state = *static_cast<Search*>(argument);
        if (!HasUnwindTable(frame)) return _URC_NORMAL_STOP;
        state.reached = _Unwind_GetCFA(frame) > state.guard_address;
        return state.reached ? _URC_NORMAL_STOP : _URC_NO_REASON;
      },
      &search);
  if (search.reached) return;
  guard.declined = true;
  const auto resume = base::GetExport<LONG(NTAPI*)(CONTEXT*, BOOLEAN)>(
      GetModuleHandleW(L"ntdll.dll"), "NtContinue");
  resume(guard.fault->pointers()->ContextRecord, FALSE);
}

}  // namespace

#endif

void TranslateStructuredException() {
  Guard& guard = InnermostGuard();
  DeclineUnlessUnwindable(guard);
  throw StructuredException(*guard.fault);
}

void CallTranslatingFaults(const base::Task& work) {
  Guard guard;
  const base::ScopeExit restore(
      [outer = g_innermost_guard.Get()] { g_innermost_guard.Set(outer); });
  g_innermost_guard.Set(reinterpret_cast<std::intptr_t>(&guard));
  CallWithHandler(work);
}

}  // namespace tarvo
