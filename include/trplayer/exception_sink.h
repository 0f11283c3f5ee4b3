// Reports of faults (access violations, divisions by zero and the like) on the kernel's own worker
// threads. The kernel abandons the piece of work that faulted and carries on; the sink is the
// host's chance to write a crash report. Faults on the host's threads are never touched.
//
// This holds on x86 as on x64, also for faults inside code that the kernel calls on those threads
// (a host audio processor, a filter library, a system codec). Such a fault is not unwound through
// the other module's frames: they are abandoned as they stand, so the work that called them ends as
// if it had failed.

#pragma once

#include <windows.h>

#include <unknwn.h>

namespace tarvo {

// One fault. Has no interface ID: QueryInterface answers IID_IUnknown only.
struct IExceptionRecord : IUnknown {
  // The exception record and the registers at the moment of the fault, valid as long as this object
  // lives. A chained record is not part of the copy.
  virtual EXCEPTION_POINTERS* __stdcall GetExceptionPointers() = 0;
};

// Implemented by the host and installed with SetExceptionSink.
struct IExceptionSink : IUnknown {
  // Called on the worker thread that faulted, possibly on several at once. AddRef the record to
  // keep it beyond the call.
  virtual void __stdcall OnException(IExceptionRecord* record) = 0;
};

}  // namespace tarvo
