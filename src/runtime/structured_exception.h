#pragma once

#include <windows.h>

#include <exception>

namespace tarvo {

#ifndef _WIN64
// What a 32-bit host's crash reporter expects to find behind the pointers.
static_assert(sizeof(EXCEPTION_RECORD) == 80 && sizeof(CONTEXT) == 716);
#endif

// A copy of what the system knows of a fault, with the pair of pointers that describes it.
class FaultCopy {
 public:
  FaultCopy(const EXCEPTION_RECORD& record, const CONTEXT& context)
      : record_(record), context_(context) {
    // The system may keep extended processor state after its record, which the copy leaves out.
    context_.ContextFlags &= ~kExtendedStateFlag;
  }
  FaultCopy(const FaultCopy& other) : FaultCopy(other.record_, other.context_) {}
  FaultCopy& operator=(const FaultCopy&) = delete;

  EXCEPTION_POINTERS* pointers() { return &pointers_; }
  const EXCEPTION_POINTERS* pointers() const { return &pointers_; }

 private:
  static constexpr DWORD kExtendedStateFlag = 0x40;  // CONTEXT_XSTATE less the processor's bit.

  EXCEPTION_RECORD record_;
  CONTEXT context_;
  EXCEPTION_POINTERS pointers_{&record_, &context_};
};

// Thrown from the faulting instruction when code on an SETranslatedThread faults.
//
// It is a std::exception, so a handler for those that is not meant to hide a fault catches this
// first. Most code needs neither: see RunGuarded.
class StructuredException : public std::exception {
 public:
  // `abandoned`: frames of another module lay between the fault and the guard, and were left as
  // they stood, with whatever that module held.
  explicit StructuredException(const FaultCopy& fault, bool abandoned = false)
      : fault_(fault), abandoned_(abandoned) {}

  const EXCEPTION_POINTERS* pointers() const { return fault_.pointers(); }
  bool abandoned_frames() const { return abandoned_; }

 private:
  FaultCopy fault_;
  bool abandoned_;
};

}  // namespace tarvo
